// Only devices the user can have meant for a meter are taken with --comN:
// decided from the device numbers, /sys and /proc, nothing opened. Files,
// devices that are no terminal, HID devices that are no meter cable, the
// terminal of whoever opens it, the console, the pseudo-terminal
// multiplexer, virtual consoles, someone's shell, Qelvo's own terminal and
// one device in two slots are refused before any screen, with exit status 2
// and one line that says why; a meter emulator's pseudo-terminal, a meter
// cable's hidraw node and a HID cable's stand-in socket are taken.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "linux/serial_choice.h"
#include "linux/serial_open.h"
#include "pc/failure.h"
#include "pc/serial.h"
#include "support/failures.h"
#include "support/fake_hid_sysfs.h"
#include "support/hid_stand_in.h"
#include "support/own_environment.h"
#include "support/patience.h"
#include "support/pty_pair.h"
#include "support/pty_session.h"
#include "support/scenario.h"
#include "support/tcp_meter.h"

namespace {

namespace fs = std::filesystem;

// --- The rules, on a /sys and /proc laid out as the kernel does ---------------

class FakeSystem {
 public:
  FakeSystem() {
    fs::create_directories(root() / "sys/dev/char");
    fs::create_directories(root() / "proc");
  }
  fs::path root() const { return dir_.path(); }
  SystemView View(pid_t self = 4321) const { return {(root() / "proc").string(), (root() / "sys").string(), self}; }

  // A character device in sysfs, of a subsystem ("tty", "mem").
  void Device(unsigned major, unsigned minor, const std::string& name, const std::string& subsystem) {
    const fs::path device = root() / "sys/devices/virtual" / subsystem / name;
    fs::create_directories(device);
    fs::create_directories(root() / "sys/class" / subsystem);
    fs::create_directory_symlink("../../../../class/" + subsystem, device / "subsystem");
    const std::string numbers = std::to_string(major) + ":" + std::to_string(minor);
    fs::create_directory_symlink(device, root() / "sys/dev/char" / numbers);
  }

  // A process with a controlling terminal (0:0 for none), in its session.
  void Process(pid_t pid, const std::string& name, pid_t session, unsigned major, unsigned minor) {
    fs::create_directories(root() / "proc" / std::to_string(pid));
    // The kernel's 32-bit encoding of tty_nr.
    const unsigned ttyNumber = (minor & 0xff) | (major << 8) | ((minor & ~0xffu) << 12);
    std::ofstream(root() / "proc" / std::to_string(pid) / "stat")
        << pid << " (" << name << ") S 1 " << session << " " << session << " " << ttyNumber
        << " -1 4194560 100 0 0 0 0 0 0 0 20 0 1 0 100 0 0\n";
  }

 private:
  ScratchDirectory dir_;
};

DeviceNode Char(unsigned major, unsigned minor) { return {DeviceNode::Kind::CharacterDevice, major, minor}; }

TEST(WhyNoMeterLine, FromTheNumbersSysfsAndTheProcesses) {
  FakeSystem system;
  system.Device(1, 3, "null", "mem");
  system.Device(1, 5, "zero", "mem");
  system.Device(10, 200, "tun", "misc");
  system.Device(4, 64, "ttyS0", "tty");
  system.Device(4, 65, "ttyS1", "tty");
  system.Device(188, 0, "ttyUSB0", "tty");
  system.Device(5, 0, "tty", "tty");
  system.Device(4, 3, "tty3", "tty");
  AddFakeHidCable(system.root() / "sys", {"hidraw0", "1-2", "1a86", "e008", "", 240, 0});
  AddFakeHidCable(system.root() / "sys", {"hidraw1", "1-3", "046d", "c52b", "", 240, 1});
  system.Device(240, 9, "hidraw9", "hidraw");  // a HID device that is not on USB
  // A login on the second serial port, two shells on pseudo-terminals (one
  // with a program of its session beside it), and Qelvo itself.
  system.Process(1, "systemd", 1, 0, 0);
  system.Process(700, "agetty", 700, 4, 65);
  system.Process(1234, "bash", 1234, 136, 7);
  system.Process(1300, "vim", 1234, 136, 7);
  system.Process(2000, "tmux: server", 2000, 136, 300);
  system.Process(3999, "a (b) c", 3999, 136, 9);
  system.Process(4000, "bash", 4000, 136, 12);
  system.Process(4321, "qelvo", 4000, 136, 12);
  std::ofstream(system.root() / "proc/self") << "not a process\n";

  struct Case {
    const char* what;
    DeviceNode node;
    std::string why;
  };
  const Case cases[] = {
      {"nothing", {}, "no such serial device"},
      {"a directory", {DeviceNode::Kind::Directory}, "a directory, no serial device"},
      {"a regular file", {DeviceNode::Kind::RegularFile}, "a regular file, no serial device"},
      {"a block device", {DeviceNode::Kind::BlockDevice, 8, 0}, "a block device, no serial device"},
      {"a named pipe", {DeviceNode::Kind::Fifo}, "a named pipe, no serial device"},
      {"a socket: a HID cable's stand-in", {DeviceNode::Kind::Socket}, ""},
      {"a UT-D04 cable's hidraw node", Char(240, 0), ""},
      {"a keyboard receiver's hidraw node", Char(240, 1), "the HID device 240:1 (046d:c52b) is no meter cable Qelvo knows"},
      {"a HID device off USB", Char(240, 9), "the HID device 240:9 is no meter cable Qelvo knows"},
      {"/dev/null", Char(1, 3), "device 1:3 (mem) is no terminal, no serial device"},
      {"/dev/zero", Char(1, 5), "device 1:5 (mem) is no terminal, no serial device"},
      {"a device of another subsystem", Char(10, 200), "device 10:200 (misc) is no terminal, no serial device"},
      {"a device sysfs does not know", Char(254, 0), "device 254:0 is no terminal, no serial device"},
      {"/dev/tty", Char(5, 0), "the terminal of whoever opens it, Qelvo's own; not a meter"},
      {"/dev/console", Char(5, 1), "the system console; not a meter"},
      {"/dev/ptmx", Char(5, 2), "the pseudo-terminal multiplexer (each open makes a new terminal); not a meter"},
      {"/dev/ttyprintk", Char(5, 3), "a terminal of the kernel (5:3); not a meter"},
      {"/dev/tty0", Char(4, 0), "the virtual console in front (tty0); not a meter"},
      {"/dev/tty3", Char(4, 3), "the virtual console tty3; not a meter"},
      {"/dev/tty63", Char(4, 63), "the virtual console tty63; not a meter"},
      {"a serial port", Char(4, 64), ""},
      {"a USB adapter", Char(188, 0), ""},
      {"a serial port someone logged in on", Char(4, 65), "the terminal of process 700 (agetty); not a meter"},
      {"a meter emulator's pseudo-terminal", Char(136, 8), ""},
      {"a pseudo-terminal of a higher major", Char(143, 1), ""},
      {"a shell's pseudo-terminal, named by its session leader", Char(136, 7),
       "the terminal of process 1234 (bash); not a meter"},
      {"a pseudo-terminal number above 255", Char(136, 300),
       "the terminal of process 2000 (tmux: server); not a meter"},
      {"a command name with blanks and parentheses", Char(136, 9),
       "the terminal of process 3999 (a (b) c); not a meter"},
      {"Qelvo's own terminal", Char(136, 12), "Qelvo's own terminal; not a meter"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(WhyNoMeterLine(c.node, system.View()), c.why);
  }

  // The holder of a terminal, as named.
  const auto shell = ControllingProcessOf(136, 7, system.View());
  ASSERT_TRUE(shell.has_value());
  EXPECT_EQ(shell->pid, 1234);
  EXPECT_EQ(shell->name, "bash");
  EXPECT_FALSE(shell->self);
  EXPECT_FALSE(ControllingProcessOf(136, 8, system.View()).has_value());
  // Seen by another process, Qelvo's terminal is its shell's.
  EXPECT_EQ(WhyNoMeterLine(Char(136, 12), system.View(1)), "the terminal of process 4000 (bash); not a meter");
}

// Without sysfs (not mounted), the numbers alone decide.
TEST(WhyNoMeterLine, WithoutSysfsTheNumbersDecide) {
  FakeSystem system;
  fs::remove_all(system.root() / "sys");
  EXPECT_EQ(WhyNoMeterLine(Char(188, 0), system.View()), "");
  EXPECT_EQ(WhyNoMeterLine(Char(4, 64), system.View()), "");
  EXPECT_EQ(WhyNoMeterLine(Char(1, 3), system.View()), "device 1:3 is no terminal, no serial device");
  EXPECT_EQ(WhyNoMeterLine(Char(5, 1), system.View()), "the system console; not a meter");
}

// --- The real devices of this machine ------------------------------------------

// A shell on a pseudo-terminal: a process that made the terminal's slave
// its controlling terminal in a session of its own, named "shell", until
// the test is done with it; on a terminal of its own, or on one the test
// had before (the one a meter emulator gave, which another program has
// got since).
class ShellOnPty {
 public:
  ShellOnPty() { Take(pty.slave); }
  explicit ShellOnPty(const PtyPair& terminal) { Take(terminal.slave); }
  ~ShellOnPty() {
    close(hold_[1]);
    if (pid > 0) waitpid(pid, nullptr, 0);
  }
  ShellOnPty(const ShellOnPty&) = delete;
  ShellOnPty& operator=(const ShellOnPty&) = delete;

  PtyPair pty;  // its own
  pid_t pid = -1;

 private:
  void Take(int slave) {
    int ready[2];
    if (pipe(ready) != 0 || pipe(hold_) != 0) {
      ADD_FAILURE() << "pipe: " << std::strerror(errno);
      return;
    }
    pid = fork();
    if (pid == 0) {
      close(ready[0]);
      close(hold_[1]);
      prctl(PR_SET_NAME, "shell");
      char done = setsid() >= 0 && ioctl(slave, TIOCSCTTY, 0) == 0 ? 'y' : 'n';
      if (write(ready[1], &done, 1) != 1) _exit(1);
      char byte = 0;
      while (read(hold_[0], &byte, 1) < 0 && errno == EINTR) {
      }
      _exit(0);
    }
    close(ready[1]);
    close(hold_[0]);
    char done = 0;
    while (read(ready[0], &done, 1) < 0 && errno == EINTR) {
    }
    close(ready[0]);
    EXPECT_EQ(done, 'y') << "the shell could not take its terminal";
  }

  int hold_[2] = {-1, -1};
};

// A listening socket of the stream kind at a path.
struct StreamSocket {
  explicit StreamSocket(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    bound = fd >= 0 && bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 && listen(fd, 4) == 0;
  }
  ~StreamSocket() { close(fd); }
  StreamSocket(const StreamSocket&) = delete;
  StreamSocket& operator=(const StreamSocket&) = delete;

  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  bool bound = false;
};

struct Ended {
  bool ended = false;
  int status = -1;
  std::string out;
  std::string err;
};

// qelvo with these options, standard input from /dev/null and no display
// server; killed when it has not ended within the patience.
Ended RunQelvo(const std::vector<std::string>& options) {
  Ended ended;
  int out[2], err[2];
  if (pipe(out) != 0 || pipe(err) != 0) return ended;
  const pid_t pid = fork();
  if (pid == 0) {
    UseOwnEnvironment();
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    const int in = open("/dev/null", O_RDONLY);
    dup2(in, 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    for (int fd : {in, out[0], out[1], err[0], err[1]}) close(fd);
    std::vector<char*> argv{const_cast<char*>("qelvo")};
    for (const std::string& option : options) argv.push_back(const_cast<char*>(option.c_str()));
    argv.push_back(nullptr);
    execv(QELVO_BINARY, argv.data());
    _exit(127);
  }
  close(out[1]);
  close(err[1]);
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string* texts[2] = {&ended.out, &ended.err};
  const auto deadline = Clock::now() + kPatience;
  for (int open = 2; open > 0 && Clock::now() < deadline;) {
    if (poll(fds, 2, 100) <= 0) continue;
    for (int k = 0; k < 2; ++k) {
      if (fds[k].fd < 0 || fds[k].revents == 0) continue;
      char buffer[1024];
      const ssize_t n = read(fds[k].fd, buffer, sizeof buffer);
      if (n > 0) {
        texts[k]->append(buffer, static_cast<std::size_t>(n));
        continue;
      }
      close(fds[k].fd);
      fds[k].fd = -1;
      --open;
    }
    ended.ended = fds[0].fd < 0 && fds[1].fd < 0;
  }
  if (!ended.ended && pid > 0) kill(pid, SIGKILL);
  if (pid > 0) waitpid(pid, &ended.status, 0);
  for (const pollfd& p : fds)
    if (p.fd >= 0) close(p.fd);
  return ended;
}

constexpr char kTaken[] = "qelvo: standard input is not a terminal\n";

std::string Joined(const std::vector<std::string>& options) {
  std::string joined;
  for (const std::string& option : options) joined += (joined.empty() ? "" : " ") + option;
  return joined;
}

// What qelvo with these options said on standard error, having ended with
// status 2 and shown nothing.
std::string StartWithStatus2(const std::vector<std::string>& options) {
  const Ended ended = RunQelvo(options);
  EXPECT_TRUE(ended.ended) << "still running after the patience";
  EXPECT_TRUE(WIFEXITED(ended.status)) << "status " << ended.status;
  EXPECT_EQ(WEXITSTATUS(ended.status), 2);
  EXPECT_EQ(ended.out, "") << "nothing shown";
  return ended.err;
}

// Each --comN path through the real program: refused with status 2 and its
// line before any screen, or taken (and then the start ends for want of a
// terminal on standard input).
TEST(ComPaths, OnlyAMetersLineIsTaken) {
  ScratchDirectory dir;
  const std::string file = dir.path() + "/meter.txt";
  std::ofstream(file) << "D\n";
  const std::string folder = dir.path() + "/meter";
  fs::create_directory(folder);
  const std::string missing = dir.path() + "/no-meter";
  ShellOnPty shell;
  PtyPair emulator;  // a terminal nobody has as controlling terminal
  PtyPair other;
  const std::string link = dir.path() + "/meter-link";
  fs::create_symlink(emulator.path, link);
  const std::string toNull = dir.path() + "/null-link";
  fs::create_symlink("/dev/null", toNull);
  const std::string cable = dir.path() + "/cable";
  StandInListener standIn(cable, "hid-standin 1a86:e008 A1B2");
  // Sockets that are no stand-in of a meter cable: of another kind, with a
  // program that says something else, a cable Qelvo does not know, and one
  // left behind that nobody listens on.
  const std::string stream = dir.path() + "/stream", chatter = dir.path() + "/chatter",
                    unknown = dir.path() + "/unknown", left = dir.path() + "/left";
  StreamSocket streamSocket(stream);
  StandInListener chatterer(chatter, "hello"), unknownCable(unknown, "hid-standin 1a86:7523 X"),
      gone(left, "hid-standin 1a86:e008 A1B2");
  ASSERT_TRUE(standIn.Bound() && streamSocket.bound && chatterer.Bound() && unknownCable.Bound() && gone.Bound());
  gone.StopListening();
  for (StandInListener* listener : {&standIn, &chatterer, &unknownCable}) listener->AcceptNext();
  const std::string shellSays =
      "the terminal of process " + std::to_string(shell.pid) + " (shell); not a meter\n";

  struct Case {
    std::vector<std::string> options;
    std::string err;  // all of it
  };
  const auto refused = [](const std::string& slot, const std::string& path, const std::string& why) {
    return "qelvo: --" + slot + " " + path + ": " + why + "\n";
  };
  const Case cases[] = {
      {{"--com1", "/dev/null"}, refused("com1", "/dev/null", "device 1:3 (mem) is no terminal, no serial device")},
      {{"--com2", "/dev/zero"}, refused("com2", "/dev/zero", "device 1:5 (mem) is no terminal, no serial device")},
      {{"--com1", toNull}, refused("com1", toNull, "device 1:3 (mem) is no terminal, no serial device")},
      {{"--com3", "/dev/tty"},
       refused("com3", "/dev/tty", "the terminal of whoever opens it, Qelvo's own; not a meter")},
      {{"--com1", "/dev/console"}, refused("com1", "/dev/console", "the system console; not a meter")},
      {{"--com4", "/dev/ptmx"},
       refused("com4", "/dev/ptmx", "the pseudo-terminal multiplexer (each open makes a new terminal); not a meter")},
      {{"--com1", file}, refused("com1", file, "a regular file, no serial device")},
      {{"--com1", folder}, refused("com1", folder, "a directory, no serial device")},
      {{"--com1", missing}, refused("com1", missing, "no such serial device")},
      {{"--com2", shell.pty.path}, "qelvo: --com2 " + shell.pty.path + ": " + shellSays},
      {{"--com1", emulator.path, "--com3", link},
       refused("com3", link, "the same device as --com1 " + emulator.path)},
      {{"--com2", emulator.path, "--com4", emulator.path},
       refused("com4", emulator.path, "the same device as --com2 " + emulator.path)},
      {{"--com1", stream}, refused("com1", stream, "a socket of another kind, no HID cable stand-in")},
      {{"--com2", chatter}, refused("com2", chatter, "the socket's program is no HID cable stand-in")},
      {{"--com3", unknown}, refused("com3", unknown, "the USB-HID device 1a86:7523 is no meter cable Qelvo knows")},
      {{"--com4", left}, refused("com4", left, "nobody listens on the socket (the HID cable stand-in has gone)")},
      // The first slot refused is the one said.
      {{"--com1", emulator.path, "--com2", "/dev/null", "--com3", file},
       refused("com2", "/dev/null", "device 1:3 (mem) is no terminal, no serial device")},
      // Taken.
      {{"--com1", emulator.path}, kTaken},
      {{"--com1", link}, kTaken},
      {{"--com1", emulator.path, "--com2", other.path}, kTaken},
      {{"--com2", cable}, kTaken},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Joined(c.options));
    EXPECT_EQ(StartWithStatus2(c.options), c.err);
  }
  // Nothing was written to the terminals looked at, nor to the sockets
  // asked what they are.
  for (const PtyPair* pty : {&shell.pty, &emulator, &other}) {
    pollfd written{pty->master, POLLIN, 0};
    EXPECT_EQ(poll(&written, 1, 0), 0) << pty->path << ": something was written to it";
  }
  for (StandInListener* listener : {&standIn, &chatterer, &unknownCable}) {
    const int connection = listener->Connection();
    EXPECT_TRUE(connection < 0 || WaitingMessages(connection).empty()) << "something was sent to a socket";
  }
}

// A meter on the LAN through the real program: a malformed address, a name
// that does not resolve, a port nobody listens on, a connect that is not
// made within its timeout and the same meter in two slots are refused,
// each with its one line and status 2, before any screen; a meter that
// takes the connection is taken, and was sent nothing.
TEST(ComPaths, AMeterOnTheLanIsReachedAtTheStart) {
  ScratchDirectory dir;
  LoopbackListener meter;
  FullListener full;
  ASSERT_TRUE(meter.Listening() && full.Full());
  const std::string closed = LoopbackUrl(ClosedLoopbackPort());
  struct Case {
    std::vector<std::string> options;
    std::string err;  // all of it, or its beginning when it ends in "("
  };
  const Case cases[] = {
      {{"--com1", "tcp://meter.lan:0"},
       "qelvo: --com1 tcp://meter.lan:0: not a meter's address tcp://HOST:PORT (the port is a number from 1 to "
       "65535)\n"},
      {{"--com2", "tcp://::1:5025"},
       "qelvo: --com2 tcp://::1:5025: not a meter's address tcp://HOST:PORT (an IPv6 address goes in brackets: "
       "tcp://[ADDRESS]:PORT)\n"},
      {{"--com2", "tcp://nonexistent.invalid:5025"},
       "qelvo: --com2 tcp://nonexistent.invalid:5025: the name nonexistent.invalid does not resolve ("},
      {{"--com3", closed}, "qelvo: --com3 " + closed + ": the connection was refused (nothing listens on the port)\n"},
      {{"--com4", full.Url()}, "qelvo: --com4 " + full.Url() + ": no connection within 3 seconds\n"},
      {{"--com1", meter.Url(), "--com3", meter.Url() + "/"},
       "qelvo: --com3 " + meter.Url() + "/: the same meter as --com1 " + meter.Url() + "\n"},
      {{"--com1", meter.Url()}, kTaken},
      {{"--directory", dir.path(), "--com2", meter.Url()}, kTaken},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Joined(c.options));
    const std::string err = StartWithStatus2(c.options);
    if (c.err.back() == '(') {
      EXPECT_EQ(err.substr(0, c.err.size()), c.err);
      EXPECT_EQ(err.find('\n'), err.size() - 1) << "one line: " << err;
    } else {
      EXPECT_EQ(err, c.err);
    }
  }
  // The meter taken at each start was connected to and told nothing.
  for (int start = 0; start < 3; ++start) {
    const int connection = meter.Accept();
    ASSERT_GE(connection, 0) << "connected at the start";
    EXPECT_EQ(ReadUntilClosed(connection), "") << "only connected, and closed again";
    close(connection);
  }
}

// Qelvo's own terminal, given by its /dev/pts name: refused, the line said
// on that very terminal.
TEST(ComPaths, QelvosOwnTerminalByItsNameIsRefused) {
  PtyPair terminal;
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (setsid() < 0 || ioctl(terminal.slave, TIOCSCTTY, 0) != 0) _exit(126);
    for (int fd = 0; fd <= 2; ++fd) dup2(terminal.slave, fd);
    UseOwnEnvironment();
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    execl(QELVO_BINARY, "qelvo", "--display", "terminal", "--com1", terminal.path.c_str(), nullptr);
    _exit(127);
  }
  close(terminal.slave);
  terminal.slave = -1;
  std::string said;
  const auto deadline = Clock::now() + kPatience;
  while (Clock::now() < deadline) {
    pollfd p{terminal.master, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    char buffer[512];
    const ssize_t n = read(terminal.master, buffer, sizeof buffer);
    if (n <= 0) break;  // EIO: the program has ended and let go of it
    said.append(buffer, static_cast<std::size_t>(n));
  }
  // The terminal is let go of on the way out, a moment before the end.
  int status = 0;
  pid_t got = 0;
  while ((got = waitpid(pid, &status, WNOHANG)) == 0 && Clock::now() < deadline) usleep(10000);
  if (got == 0) {
    ADD_FAILURE() << "still running after the patience";
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 2) << said;
  EXPECT_EQ(said, "qelvo: --com1 " + terminal.path + ": Qelvo's own terminal; not a meter\r\n");
}

// The check itself on this machine's devices, slot by slot.
TEST(RefusedComPaths, SaysTheFirstSlotRefused) {
  PtyPair meter, second;
  ShellOnPty shell;
  std::array<std::string, 5> paths{};
  EXPECT_EQ(RefusedComPaths(paths), "") << "no slot given";
  paths[2] = meter.path;
  paths[4] = second.path;
  EXPECT_EQ(RefusedComPaths(paths), "");
  paths[3] = shell.pty.path;
  EXPECT_EQ(RefusedComPaths(paths), "qelvo: --com3 " + shell.pty.path + ": the terminal of process " +
                                        std::to_string(shell.pid) + " (shell); not a meter\n");
  paths[3] = meter.path;
  EXPECT_EQ(RefusedComPaths(paths), "qelvo: --com3 " + meter.path + ": the same device as --com2 " + meter.path + "\n");
  paths[1] = "/dev/zero";
  EXPECT_EQ(RefusedComPaths(paths), "qelvo: --com1 /dev/zero: device 1:5 (mem) is no terminal, no serial device\n");

  // Stand-in sockets: each its own, one twice refused, by a link too.
  ScratchDirectory dir;
  StandInListener utD04(dir.path() + "/first", "hid-standin 1a86:e008 A"),
      utD09(dir.path() + "/second", "hid-standin 10c4:ea80 B");
  ASSERT_TRUE(utD04.Bound() && utD09.Bound());
  utD04.AcceptNext();
  utD09.AcceptNext();
  fs::create_symlink(dir.path() + "/first", dir.path() + "/link");
  std::array<std::string, 5> sockets{"", dir.path() + "/first", dir.path() + "/second", meter.path, ""};
  EXPECT_EQ(RefusedComPaths(sockets), "");
  sockets[4] = dir.path() + "/link";
  EXPECT_EQ(RefusedComPaths(sockets),
            "qelvo: --com4 " + sockets[4] + ": the same device as --com1 " + sockets[1] + "\n");

  const DeviceNode node = StatDeviceNode(meter.path);
  struct stat info {};
  ASSERT_EQ(stat(meter.path.c_str(), &info), 0);
  EXPECT_EQ(node.kind, DeviceNode::Kind::CharacterDevice);
  EXPECT_EQ(node.major, major(info.st_rdev));
  EXPECT_EQ(node.minor, minor(info.st_rdev));
  EXPECT_TRUE(IsPseudoTerminalMajor(node.major));
}

// --- At every open ---------------------------------------------------------

// Whether a terminal has been left as it was: its modes and line as
// before, nothing written to it.
void ExpectUntouched(const PtyPair& terminal, const termios& before) {
  const termios after = terminal.SlaveLine();
  EXPECT_EQ(after.c_lflag, before.c_lflag) << terminal.path << ": its terminal modes were changed";
  EXPECT_EQ(after.c_cflag, before.c_cflag) << terminal.path << ": its line was set";
  pollfd written{terminal.master, POLLIN, 0};
  EXPECT_EQ(poll(&written, 1, 0), 0) << terminal.path << ": something was written to it";
}

// The port's device is checked again when the port is opened: the meter's
// terminal that another program has made its controlling terminal since
// the start, given directly or through a link, what has come under the
// path instead of a device, and the device of another port are refused as
// a device that is not there, and left untouched. A terminal that is
// nobody's again is taken.
TEST(OpenSerialPath, ChecksTheDeviceAsTheStartDoes) {
  const LineSettings line{9600, 'N', 7, 2, true};
  ScratchDirectory dir;
  PtyPair meter, otherPort;
  const std::string link = dir.path() + "/meter", file = dir.path() + "/moved";
  fs::create_symlink(meter.path, link);
  std::ofstream(file) << "D\n";
  const termios before = meter.SlaveLine();
  {
    ShellOnPty shell(meter);
    const std::string someones = "the terminal of process " + std::to_string(shell.pid) + " (shell); not a meter";
    MapPortAddress(0x3F8, otherPort.path);
    MapPortAddress(0x2F8, link);
    MapPortAddress(0x3E8, dir.path() + "/second-link");
    fs::create_symlink(otherPort.path, dir.path() + "/second-link");
    const struct {
      std::string given, detail;
    } cases[] = {
        {meter.path, meter.path + ": " + someones},
        {link, link + ": " + someones},
        {file, file + ": a regular file, no serial device"},
        {dir.path() + "/second-link",
         dir.path() + "/second-link: the same device as " + otherPort.path + ", another port's"},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.given);
      const Failure failure = FailureFrom([&] { OpenSerialPath(c.given, line); });
      EXPECT_EQ(failure.number, FailureNumber::DeviceUnavailable);
      EXPECT_EQ(failure.detail, c.detail);
    }
    ClearPortMap();
  }
  ExpectUntouched(meter, before);
  EXPECT_NO_THROW(OpenSerialPath(link, line)) << "nobody's terminal again";
}

// The real program, started on the meter's terminal while it was nobody's:
// the meter is unplugged while the first dialog is open and another
// program (a shell) gets its terminal. Choosing the meter and its port
// then refuses the port as a device that is not there, and the shell's
// terminal is neither set up nor written to; through a link left behind
// too.
TEST(FirstOpen, ATerminalThatBecameSomeonesAfterTheStartIsLeftAlone) {
  for (const bool linked : {false, true}) {
    SCOPED_TRACE(linked ? "through a link" : "by its name");
    ScratchDirectory dir;
    PtyPair meter;
    const std::string link = dir.path() + "/meter";
    fs::create_symlink(meter.path, link);
    const termios before = meter.SlaveLine();
    Session qelvo({"--com1", linked ? link : meter.path}, dir.path());
    ASSERT_TRUE(qelvo.WaitUntil([&] { return qelvo.seen.find("BitteLaufzeit") != std::string::npos; }))
        << qelvo.Tail();
    ShellOnPty shell(meter);
    ASSERT_TRUE(qelvo.AnswerParameters({"10\r", "\r", "4\r", "1\r", "l", "Ab und an\r"})) << qelvo.Tail();
    ASSERT_TRUE(qelvo.WaitFor("Typ wählen")) << qelvo.Tail();
    qelvo.Type("3");
    ASSERT_TRUE(qelvo.WaitFor("seriellen Port")) << qelvo.Tail();
    qelvo.Type("1");
    ASSERT_TRUE(qelvo.WaitFor("Device unavailable")) << qelvo.Tail();
    EXPECT_TRUE(qelvo.WaitFor("(shell); not a meter")) << qelvo.Tail();
    ASSERT_TRUE(qelvo.WaitFor("Hit any key")) << qelvo.Tail();
    qelvo.Type(" ");
    EXPECT_GE(qelvo.WaitExit(), 0) << qelvo.Tail();
    ExpectUntouched(meter, before);
  }
}

}  // namespace
