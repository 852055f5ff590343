// What a serial device is, found from its path, sysfs and /dev without
// opening it, so that a port whose device went away is opened again only
// when the same device is back.
#pragma once

#include <string>

// Empty when nothing (or no character device) is under the path. Otherwise:
// - a symbolic link the user gave (/dev/serial/by-id/…, a meter emulator's
//   link): the link itself, whatever it points to now;
// - a USB adapter: its vendor, product and serial number (and, where it has
//   no serial number, the USB port it is plugged into);
// - a pseudo-terminal given by its number: that instance of it, which a new
//   terminal that gets the same number is not;
// - any other device (a built-in port): its path and device number.
std::string SerialDeviceIdentity(const std::string& path, const std::string& sysfsRoot = "/sys");

// The USB part of the above for a tty name ("ttyUSB0") below sysfsRoot;
// empty when the tty is not on a USB device.
std::string UsbIdentity(const std::string& ttyName, const std::string& sysfsRoot = "/sys");
