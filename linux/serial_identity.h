// What a serial device is, found from its path, sysfs and /dev without
// opening it (a HID cable's stand-in is asked), so that a port whose device
// went away is opened again only when the same device is back.
#pragma once

#include <string>

// Empty when nothing (or no character device or socket) is under the path,
// or a socket that says it is no stand-in of a meter cable. Otherwise:
// - a USB adapter, or the hidraw node of a USB-HID cable: its vendor,
//   product and serial number (and, where it has no serial number, the USB
//   port it is plugged into);
// - a USBTMC instrument's usbtmc node: its USB device as above, whichever
//   usbtmcN it has; its stand-in socket: "usbtmc stand-in" and what the
//   stand-in says;
// - a HID cable's stand-in socket: the USB ids and the serial text the
//   stand-in says are its cable's, asked over a connection of its own that
//   is told nothing (hid_serial.h), so that a stand-in plugged back in,
//   bound anew at the path, is the same cable, as a real cable is;
// - a meter on the LAN: its tcp://HOST:PORT, whatever address the name
//   has now;
// - a pseudo-terminal given by its number: that instance of it, which a new
//   terminal that gets the same number is not;
// - any other device (a built-in port): its path and device number;
// - a symbolic link the user gave (/dev/serial/by-id/…, a meter emulator's
//   link): that instance of the link (its file system, inode and change
//   time) and the identity of the device it leads to, as above.
std::string SerialDeviceIdentity(const std::string& path, const std::string& sysfsRoot = "/sys");

// Whether a port whose device had the identity `was` takes the device that
// has the identity `now` under its path. A symbolic link made anew (by udev
// for an adapter plugged back in, by the meter emulator for its new
// terminal) is taken whatever it leads to; the same link only while it
// leads to the same device: a link whose pseudo-terminal was freed and whose
// number another program's terminal got is not. Anything else is taken when
// its identity is the same. Nothing (`now` empty) is never taken.
bool SameSerialDevice(const std::string& was, const std::string& now);

// The USB part of the above for a tty name ("ttyUSB0") below sysfsRoot;
// empty when the tty is not on a USB device.
std::string UsbIdentity(const std::string& ttyName, const std::string& sysfsRoot = "/sys");
