// Serial devices of this machine (termios), and pseudo-terminals.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "linux/device_access.h"
#include "pc/host.h"

// Opens a device in raw mode with the line settings; throws a Failure
// (68 missing, 70 no permission with the fix in the detail, 75 held by
// another program).
std::unique_ptr<SerialDevice> OpenPosixSerial(const std::string& path, const LineSettings& settings);

// Test seam: the next OpenPosixSerial fails with errnoValue before it
// touches the device, for the refusals a test cannot set up for real (the
// tests run as root, for whom permissions do not hold). A refused open
// explains itself from `facts` when they are given, from the device
// otherwise. The fault is used up by that one open.
void InjectSerialOpenFault(int errnoValue, std::optional<DeviceAccess> facts = std::nullopt);
