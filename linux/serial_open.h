// Opening whatever a serial path names (symbolic links followed): a tty
// (posix_serial.h), the hidraw node of a USB-HID meter cable, a HID
// cable's stand-in socket (hid_serial.h), a USBTMC instrument's usbtmc
// node or its stand-in socket (usbtmc_serial.h), or a meter on the LAN named
// tcp://HOST:PORT (tcp_serial.h).
#pragma once

#include <memory>
#include <string>

#include "pc/host.h"

// The device for the line; the cable of a hidraw node is found from its
// USB ids below sysfsRoot. What is under the path is first checked as the
// start checks a --comN path (serial_choice.h), at this moment: a device
// that has become someone's terminal, Qelvo's own, one of another kind, or
// the device of another port is refused as a device that is not there
// (68), and it is not opened, or, when it changed while it was opened,
// closed again with nothing set or written. Throws the failures of the
// device's own open too. A TCP address is connected without waiting
// (tcp_serial.h); the one of another port is refused (68).
std::unique_ptr<SerialDevice> OpenSerialPath(const std::string& path, const LineSettings& settings,
                                             const std::string& sysfsRoot = "/sys");
