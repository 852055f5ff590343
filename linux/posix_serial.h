// Serial devices of this machine (termios), and pseudo-terminals.
#pragma once

#include <memory>
#include <string>

#include "pc/host.h"

// Opens a device in raw mode with the line settings; throws a Failure
// (68 missing, 70 no permission with the fix in the detail, 75 held by
// another program).
std::unique_ptr<SerialDevice> OpenPosixSerial(const std::string& path, const LineSettings& settings);
