// Serial devices of this machine (termios), and pseudo-terminals.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "linux/device_access.h"
#include "pc/failure.h"
#include "pc/host.h"

// Opens a device in raw mode with the line settings; throws a Failure
// (68 missing, 70 no permission with the fix in the detail, 75 held by
// another program).
std::unique_ptr<SerialDevice> OpenPosixSerial(const std::string& path, const LineSettings& settings);
// The same, with `check` given the descriptor as soon as the device is
// open, before anything is asked of it, set or written: it throws to refuse
// the device, which is closed again untouched.
std::unique_ptr<SerialDevice> OpenPosixSerial(const std::string& path, const LineSettings& settings,
                                              const std::function<void(int fd)>& check);

// Whether an open that failed with `err` (an errno value) was refused for
// want of permission: only such a refusal is explained from the device's
// access facts.
bool IsPermissionRefusal(int err);

// The failure of an open of `path` that failed with `err`: 68 for a device
// that is not there, 70 for a refusal for want of permission with the fix
// that `access` calls for, 75 for a device another program holds, the
// number FailureFromErrno gives otherwise. `access` is read only for a permission
// refusal. Touches nothing; OpenPosixSerial raises what it builds.
Failure SerialOpenFailure(const std::string& path, int err, const DeviceAccess& access);
