// Which devices given for a COM slot (--comN) can be a meter's line,
// decided from the device numbers, /sys and /proc without opening any of
// them: a serial port (ttyS, ttyUSB, ttyACM, …), a pseudo-terminal made
// for a meter (the emulator's, nobody's controlling terminal), the hidraw
// node of a USB-HID meter cable, the usbtmc node of a USBTMC instrument and
// the socket of a HID cable's or an instrument's stand-in (asked what it is
// over a connection of its own, told nothing) are taken;
// a file, a device that is no terminal, a HID device that is no meter
// cable, another usbmisc device, a socket that is no stand-in, the terminal of
// whoever opens it (/dev/tty), the console, the pseudo-terminal
// multiplexer, a virtual console, a terminal that is some process's
// controlling terminal (someone's shell, Qelvo's own) and a device already
// in another slot are not. The same rules hold at every open of a port
// (serial_open.h): a device can become someone's after the start.
#pragma once

#include <sys/types.h>

#include <array>
#include <optional>
#include <string>

// Pseudo-terminal slaves (/dev/pts/N) have the major numbers 136 to 143;
// sysfs knows none of them.
inline constexpr bool IsPseudoTerminalMajor(unsigned major) { return major >= 136 && major <= 143; }

// What lies under a path, symbolic links followed.
struct DeviceNode {
  enum class Kind { Missing, Directory, RegularFile, BlockDevice, Fifo, Socket, CharacterDevice };
  Kind kind = Kind::Missing;
  unsigned major = 0;  // a device's numbers
  unsigned minor = 0;
  unsigned long long fileSystem = 0;  // where a socket lies, and its inode
  unsigned long long inode = 0;
};

// The node under a real path (stat, nothing opened).
DeviceNode StatDeviceNode(const std::string& path);
// The node an open descriptor has (fstat).
DeviceNode OpenDeviceNode(int fd);

// Whether two nodes are the same: devices by their numbers, sockets by
// where they lie.
bool SameDeviceNode(const DeviceNode& a, const DeviceNode& b);

// Where the kernel's views of the devices and the processes lie, and which
// process would use the device.
struct SystemView {
  std::string procRoot = "/proc";
  std::string sysfsRoot = "/sys";
  pid_t self = 0;  // 0: this process
};

// A process whose controlling terminal a device is.
struct TerminalHolder {
  pid_t pid = 0;
  std::string name;  // its command name, as /proc/PID/stat gives it
  bool self = false;  // the process of the view
};

// The process that has the terminal of these numbers as its controlling
// terminal, from the tty_nr field of each <procRoot>/PID/stat: the view's
// own process when it is one of them, else the leader of the terminal's
// session, else the lowest process number. Nothing when none has it.
std::optional<TerminalHolder> ControllingProcessOf(unsigned major, unsigned minor, const SystemView& view = {});

// Why a node cannot be a meter's line, as the end of a line that names the
// path before it ("a directory, no serial device", "the terminal of process
// 1234 (bash); not a meter"); empty when it can be one. The kernel's name
// of the subsystem comes from <sysfsRoot>/dev/char/MAJOR:MINOR/subsystem;
// where sysfs has no such folder at all (not mounted), the device numbers
// alone decide.
std::string WhyNoMeterLine(const DeviceNode& node, const SystemView& view = {});

// The paths of the slots (index 1..4, empty: none) in slot order: the line
// to say for the first one refused ("qelvo: --com2 /dev/null: device 1:3
// (mem) is no terminal, no serial device\n"), or for one that is the same
// device as an earlier slot's, or for a socket that is no stand-in of a
// meter cable or instrument (usbtmc_serial.h: WhyNoStandInSocket); empty
// when all are taken. A
// tcp://HOST:PORT slot is refused when the address is malformed, is an
// earlier slot's, or no connection can be made to it (tcp_serial.h:
// WhyNoTcpMeter, which may wait for the connect's timeout).
std::string RefusedComPaths(const std::array<std::string, 5>& paths, const SystemView& view = {});
