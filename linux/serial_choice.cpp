#include "linux/serial_choice.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <charconv>
#include <filesystem>
#include <sstream>

#include "linux/hid_devices.h"
#include "linux/hid_serial.h"
#include "linux/sysfs.h"
#include "linux/tcp_serial.h"
#include "linux/usbtmc_serial.h"

namespace fs = std::filesystem;

namespace {

// The terminals of major 5: the one of whoever opens it, the console, the
// pseudo-terminal multiplexer and the kernel's own (ttyprintk and the old
// call-out devices above).
constexpr unsigned kTtyAuxMajor = 5;
constexpr unsigned kOwnTerminalMinor = 0;
constexpr unsigned kConsoleMinor = 1;
constexpr unsigned kMultiplexerMinor = 2;
// Major 4: the virtual consoles tty0 to tty63 below minor 64, the serial
// ports ttyS0 … from 64 on.
constexpr unsigned kTtyMajor = 4;
constexpr unsigned kFirstSerialMinor = 64;
// The memory devices (/dev/null, /dev/zero, /dev/mem …), never terminals.
constexpr unsigned kMemMajor = 1;

std::string Numbers(unsigned major, unsigned minor) { return std::to_string(major) + ":" + std::to_string(minor); }

// The subsystem sysfs gives the device ("tty", "mem"); empty when sysfs
// has no such device.
std::string SubsystemOf(unsigned major, unsigned minor, const std::string& sysfsRoot) {
  std::error_code error;
  const fs::path link = fs::read_symlink(fs::path(sysfsRoot) / "dev/char" / Numbers(major, minor) / "subsystem", error);
  return error ? std::string() : link.filename().string();
}

// A process's own stat line: its command name and the fields after it.
struct ProcessStat {
  std::string name;
  pid_t session = 0;
  unsigned long long ttyNumber = 0;
};

std::optional<ProcessStat> ReadProcessStat(const fs::path& file) {
  const std::string text = ReadAttribute(file);
  // "PID (NAME) STATE PPID PGRP SESSION TTY_NR …": the name may hold blanks
  // and parentheses, the last ")" ends it.
  const std::size_t open = text.find('(');
  const std::size_t close = text.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close < open) return std::nullopt;
  std::istringstream rest(text.substr(close + 1));
  std::string state;
  long long parent = 0, group = 0, session = 0, tty = 0;
  if (!(rest >> state >> parent >> group >> session >> tty)) return std::nullopt;
  ProcessStat stat;
  stat.name = text.substr(open + 1, close - open - 1);
  stat.session = static_cast<pid_t>(session);
  // The kernel's encoding of a device number in 32 bits: the minor in bits
  // 0 to 7 and 20 to 31, the major in bits 8 to 19.
  stat.ttyNumber = static_cast<unsigned long long>(tty) & 0xffffffffu;
  return stat;
}

unsigned MajorOfTtyNumber(unsigned long long number) { return static_cast<unsigned>((number >> 8) & 0xfff); }
unsigned MinorOfTtyNumber(unsigned long long number) {
  return static_cast<unsigned>((number & 0xff) | ((number >> 12) & 0xfff00));
}

std::optional<pid_t> ProcessNumber(const std::string& name) {
  pid_t pid = 0;
  const auto read = std::from_chars(name.data(), name.data() + name.size(), pid);
  if (name.empty() || read.ec != std::errc() || read.ptr != name.data() + name.size() || pid <= 0) return std::nullopt;
  return pid;
}

// Why a terminal that may be a serial line is not one here: someone's.
std::string WhyHeld(unsigned major, unsigned minor, const SystemView& view) {
  const auto holder = ControllingProcessOf(major, minor, view);
  if (!holder) return {};
  if (holder->self) return "Qelvo's own terminal; not a meter";
  return "the terminal of process " + std::to_string(holder->pid) + " (" + holder->name + "); not a meter";
}

// What a stat says lies there.
DeviceNode NodeOf(const struct stat& info) {
  DeviceNode node;
  if (S_ISDIR(info.st_mode)) node.kind = DeviceNode::Kind::Directory;
  else if (S_ISREG(info.st_mode)) node.kind = DeviceNode::Kind::RegularFile;
  else if (S_ISBLK(info.st_mode)) node.kind = DeviceNode::Kind::BlockDevice;
  else if (S_ISFIFO(info.st_mode)) node.kind = DeviceNode::Kind::Fifo;
  else if (S_ISSOCK(info.st_mode)) node.kind = DeviceNode::Kind::Socket;
  else if (S_ISCHR(info.st_mode)) node.kind = DeviceNode::Kind::CharacterDevice;
  if (S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode)) {
    node.major = ::major(info.st_rdev);
    node.minor = ::minor(info.st_rdev);
  }
  node.fileSystem = info.st_dev;
  node.inode = info.st_ino;
  return node;
}

}  // namespace

DeviceNode StatDeviceNode(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 ? NodeOf(info) : DeviceNode{};
}

DeviceNode OpenDeviceNode(int fd) {
  struct stat info {};
  return fstat(fd, &info) == 0 ? NodeOf(info) : DeviceNode{};
}

bool SameDeviceNode(const DeviceNode& a, const DeviceNode& b) {
  if (a.kind != b.kind) return false;
  if (a.kind == DeviceNode::Kind::Socket) return a.fileSystem == b.fileSystem && a.inode == b.inode;
  return a.major == b.major && a.minor == b.minor;
}

std::optional<TerminalHolder> ControllingProcessOf(unsigned major, unsigned minor, const SystemView& view) {
  const pid_t self = view.self != 0 ? view.self : getpid();
  std::optional<TerminalHolder> chosen;
  bool chosenLeads = false;
  std::error_code error;
  for (fs::directory_iterator it(view.procRoot, error), end; !error && it != end; it.increment(error)) {
    const auto pid = ProcessNumber(it->path().filename().string());
    if (!pid) continue;
    const auto stat = ReadProcessStat(it->path() / "stat");  // gone meanwhile: nothing
    if (!stat || stat->ttyNumber == 0) continue;
    if (MajorOfTtyNumber(stat->ttyNumber) != major || MinorOfTtyNumber(stat->ttyNumber) != minor) continue;
    const TerminalHolder holder{*pid, stat->name, *pid == self};
    const bool leads = stat->session == *pid;
    if (holder.self) return holder;
    const bool better = !chosen || (leads && !chosenLeads) || (leads == chosenLeads && holder.pid < chosen->pid);
    if (!better) continue;
    chosen = holder;
    chosenLeads = leads;
  }
  return chosen;
}

std::string WhyNoMeterLine(const DeviceNode& node, const SystemView& view) {
  switch (node.kind) {
    case DeviceNode::Kind::Missing: return "no such serial device";
    case DeviceNode::Kind::Directory: return "a directory, no serial device";
    case DeviceNode::Kind::RegularFile: return "a regular file, no serial device";
    case DeviceNode::Kind::BlockDevice: return "a block device, no serial device";
    case DeviceNode::Kind::Fifo: return "a named pipe, no serial device";
    case DeviceNode::Kind::Socket: return "";  // a stand-in, told apart when asked (WhyNoStandInSocket)
    case DeviceNode::Kind::CharacterDevice: break;
  }
  const unsigned major = node.major, minor = node.minor;
  // A pseudo-terminal: a meter emulator's, unless it is someone's terminal.
  if (IsPseudoTerminalMajor(major)) return WhyHeld(major, minor, view);
  if (major == kTtyAuxMajor && minor < kFirstSerialMinor) {
    switch (minor) {
      case kOwnTerminalMinor: return "the terminal of whoever opens it, Qelvo's own; not a meter";
      case kConsoleMinor: return "the system console; not a meter";
      case kMultiplexerMinor: return "the pseudo-terminal multiplexer (each open makes a new terminal); not a meter";
      default: return "a terminal of the kernel (" + Numbers(major, minor) + "); not a meter";
    }
  }
  if (major == kTtyMajor && minor < kFirstSerialMinor) {
    if (minor == 0) return "the virtual console in front (tty0); not a meter";
    return "the virtual console tty" + std::to_string(minor) + "; not a meter";
  }
  const std::string subsystem = SubsystemOf(major, minor, view.sysfsRoot);
  // A USB-HID meter cable's node; any other HID device is no meter's line.
  if (subsystem == "hidraw") {
    const auto hid = HidrawDeviceOf(major, minor, view.sysfsRoot);
    if (hid && hid->cable != nullptr) return "";
    const std::string ids = hid ? " (" + UsbIdsText(*hid) + ")" : "";
    return "the HID device " + Numbers(major, minor) + ids + " is no meter cable Qelvo knows";
  }
  // A USBTMC instrument's node; any other device of the class is no meter.
  if (subsystem == "usbmisc" && UsbtmcDeviceOf(major, minor, view.sysfsRoot)) return "";
  std::error_code error;
  const bool sysfsKnowsDevices = fs::is_directory(fs::path(view.sysfsRoot) / "dev/char", error);
  if ((sysfsKnowsDevices && subsystem != "tty") || major == kMemMajor) {
    const std::string what = subsystem.empty() ? "" : " (" + subsystem + ")";
    return "device " + Numbers(major, minor) + what + " is no terminal, no serial device";
  }
  // A serial port: a meter's line, unless someone logged in on it.
  return WhyHeld(major, minor, view);
}

std::string RefusedComPaths(const std::array<std::string, 5>& paths, const SystemView& view) {
  std::array<DeviceNode, 5> nodes{};
  for (std::size_t slot = 1; slot < paths.size(); ++slot) {
    const std::string& path = paths[slot];
    if (path.empty()) continue;
    const std::string said = "qelvo: --com" + std::to_string(slot) + " " + path + ": ";
    // A meter on the LAN: a well-formed address, no other slot's, and a
    // connection made (which may take up to the timeout).
    if (IsTcpUrl(path)) {
      std::string why;
      if (!ParseTcpUrl(path, &why)) return said + why + "\n";
      for (std::size_t earlier = 1; earlier < slot; ++earlier) {
        if (!IsTcpUrl(paths[earlier]) || CanonicalTcpUrl(paths[earlier]) != CanonicalTcpUrl(path)) continue;
        return said + "the same meter as --com" + std::to_string(earlier) + " " + paths[earlier] + "\n";
      }
      if (const std::string unreachable = WhyNoTcpMeter(path); !unreachable.empty()) return said + unreachable + "\n";
      continue;
    }
    nodes[slot] = StatDeviceNode(path);
    const std::string why = WhyNoMeterLine(nodes[slot], view);
    if (!why.empty()) return said + why + "\n";
    for (std::size_t earlier = 1; earlier < slot; ++earlier) {
      if (paths[earlier].empty() || !SameDeviceNode(nodes[earlier], nodes[slot])) continue;
      return said + "the same device as --com" + std::to_string(earlier) + " " + paths[earlier] + "\n";
    }
    // A socket says what it is only when asked.
    if (nodes[slot].kind != DeviceNode::Kind::Socket) continue;
    if (const std::string notStandIn = WhyNoStandInSocket(path); !notStandIn.empty()) return said + notStandIn + "\n";
  }
  return {};
}
