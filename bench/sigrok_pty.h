// What sigrok-cli needs to take a pseudo-terminal for a serial port:
// libserialport looks every port up in sysfs, so the child runs in a mount
// namespace of its own where a directory with an entry for the terminal
// stands over /sys/class/tty (that needs root); the modem-line calls a
// terminal does not answer are answered by a shim preloaded into it, which
// is no part of Qelvo.
#pragma once

#include <string>

// The directory to stand over /sys/class/tty, made in `directory`, with the
// entry of `ptyPath` (/dev/pts/N) linked to a platform serial device.
std::string MakeTtyClass(const std::string& directory, const std::string& ptyPath);

// In the child: a private mount namespace with the class directory over
// /sys/class/tty. Says why on stderr and ends the child when it cannot.
void EnterNamespace(const std::string& classDir);
