// The termios devices behind the serial driver, on pseudo-terminals: the
// line of the open text, bytes both ways, a hung-up line, refused opens and
// what explains them.
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "linux/device_access.h"
#include "linux/posix_serial.h"
#include "pc/failure.h"
#include "support/failures.h"
#include "support/fake_hid_sysfs.h"
#include "support/hid_stand_in.h"
#include "support/patience.h"
#include "support/pty_pair.h"
#include "support/scenario.h"

namespace {

using ::testing::HasSubstr;

// Reads what the device has until `expected` bytes have come, giving the
// pseudo-terminal time to pass them on.
std::string ReadDevice(SerialDevice& device, std::size_t expected) {
  std::string out;
  Eventually([&] {
    std::uint8_t buffer[64];
    bool lineError = false;
    const std::size_t got = device.ReadAvailable(buffer, sizeof buffer, lineError);
    EXPECT_FALSE(lineError);
    out.append(reinterpret_cast<const char*>(buffer), got);
    return out.size() >= expected;
  });
  return out;
}

LineSettings Line(int baud, int dataBits, int stopBits) {
  LineSettings line;
  line.baud = baud;
  line.dataBits = dataBits;
  line.stopBits = stopBits;
  return line;
}

TEST(PosixSerial, SetsSpeedAndStopBitsOfTheOpenText) {
  struct Case {
    int baud;
    speed_t speed;
    int dataBits;
    int stopBits;
  };
  const Case cases[] = {{600, B600, 7, 2}, {1200, B1200, 7, 2}, {9600, B9600, 7, 2}, {2400, B2400, 8, 1}};
  for (const Case& c : cases) {
    PtyPair pty;
    auto device = OpenPosixSerial(pty.path, Line(c.baud, c.dataBits, c.stopBits));
    const termios line = pty.SlaveLine();
    // A pseudo-terminal keeps 8 data bits and no parity whatever is set.
    EXPECT_EQ(cfgetospeed(&line), c.speed) << c.baud;
    EXPECT_EQ(cfgetispeed(&line), c.speed) << c.baud;
    EXPECT_EQ((line.c_cflag & CSTOPB) != 0, c.stopBits == 2) << c.baud;
    EXPECT_EQ(line.c_cflag & CRTSCTS, 0u) << c.baud;
    EXPECT_EQ(line.c_iflag & (IXON | IXOFF), 0u) << c.baud;
    EXPECT_EQ(line.c_lflag & (ICANON | ECHO | ISIG), 0u) << c.baud;
    EXPECT_EQ(device->PollHandle() >= 0, true);
  }
}

TEST(PosixSerial, PassesBytesBothWaysUnchanged) {
  PtyPair pty;
  auto device = OpenPosixSerial(pty.path, Line(9600, 7, 2));
  const std::uint8_t request[] = {'D'};
  device->Write(request, 1);
  EXPECT_EQ(pty.ReadMaster(1), "D");

  // FF and the byte pairs a marking line discipline uses come through as
  // sent; CR stays CR.
  const std::string sent("A\xFF\xFF\x00\x42\r\n\x00", 8);
  ASSERT_EQ(write(pty.master, sent.data(), sent.size()), static_cast<ssize_t>(sent.size()));
  EXPECT_EQ(ReadDevice(*device, sent.size()), sent);
}

// A line whose other end takes nothing more fails the write with a device
// timeout that names the device, for the error log.
TEST(PosixSerial, StalledLineIsADeviceTimeoutOfTheCom) {
  PtyPair pty;  // its master never reads
  auto device = OpenPosixSerial(pty.path, Line(9600, 8, 1));
  const std::vector<std::uint8_t> block(1 << 20, 'x');  // more than the line holds
  const Failure failure = FailureFrom([&] { device->Write(block.data(), block.size()); });
  EXPECT_EQ(failure.number, FailureNumber::DeviceTimeout) << failure.detail;
  EXPECT_EQ(failure.device.name, "COM");
  EXPECT_EQ(failure.device.code, 128);
  EXPECT_THAT(failure.detail, HasSubstr("takes no more output"));
}

TEST(PosixSerial, EmptyPortReadsNothing) {
  PtyPair pty;
  auto device = OpenPosixSerial(pty.path, Line(2400, 8, 1));
  std::uint8_t buffer[16];
  bool lineError = true;
  EXPECT_EQ(device->ReadAvailable(buffer, sizeof buffer, lineError), 0u);
  EXPECT_FALSE(lineError);
}

TEST(PosixSerial, HungUpLineIsAnIoError) {
  PtyPair pty;
  auto device = OpenPosixSerial(pty.path, Line(2400, 8, 1));
  close(pty.master);
  pty.master = -1;
  std::uint8_t buffer[16];
  bool lineError = false;
  EXPECT_EQ(FailureOf([&] { device->ReadAvailable(buffer, sizeof buffer, lineError); }), 57);
}

TEST(PosixSerial, MissingDeviceIsUnavailable) {
  try {
    OpenPosixSerial("/dev/ttyUSB-qelvo-none", Line(2400, 8, 1));
    ADD_FAILURE() << "opened a missing device";
  } catch (const Failure& failure) {
    EXPECT_EQ(static_cast<int>(failure.number), 68);
    EXPECT_THAT(failure.detail, HasSubstr("/dev/ttyUSB-qelvo-none"));
    EXPECT_EQ(failure.detail, SerialOpenFailure("/dev/ttyUSB-qelvo-none", ENOENT, DeviceAccess{}).detail);
  }
}

TEST(PosixSerial, FileThatIsNoTerminalIsUnavailable) {
  char name[] = "/tmp/qelvo-serial-XXXXXX";
  const int fd = mkstemp(name);
  ASSERT_GE(fd, 0);
  close(fd);
  EXPECT_EQ(FailureOf([&] { OpenPosixSerial(name, Line(2400, 8, 1)); }), 68);
  unlink(name);
}

TEST(PosixSerial, DeviceInUseByAnotherProgramIsRefused) {
  PtyPair pty;
  auto first = OpenPosixSerial(pty.path, Line(2400, 8, 1));
  try {
    OpenPosixSerial(pty.path, Line(2400, 8, 1));
    ADD_FAILURE() << "opened a device held for exclusive use";
  } catch (const Failure& failure) {
    EXPECT_EQ(static_cast<int>(failure.number), 75);
    EXPECT_THAT(failure.detail, HasSubstr("in use by another program"));
    EXPECT_EQ(failure.detail, SerialOpenFailure(pty.path, EBUSY, DeviceAccess{}).detail);
  }
  // Once closed, the device opens again.
  first.reset();
  EXPECT_NO_THROW(OpenPosixSerial(pty.path, Line(2400, 8, 1)));
}

// A device the check of the open descriptor refuses is closed again as it
// was: its line not set, not taken for exclusive use, nothing written; the
// check sees the device that was opened.
TEST(PosixSerial, ADeviceTheCheckRefusesIsLeftAsItWas) {
  PtyPair pty;
  const termios before = pty.SlaveLine();
  struct stat opened {};
  const int refused = FailureOf([&] {
    OpenPosixSerial(pty.path, Line(9600, 7, 2), [&](int fd) {
      fstat(fd, &opened);
      RaiseFailure(FailureNumber::DeviceUnavailable, "refused");
    });
  });
  EXPECT_EQ(refused, 68);
  struct stat named {};
  ASSERT_EQ(stat(pty.path.c_str(), &named), 0);
  EXPECT_EQ(opened.st_rdev, named.st_rdev);
  const termios after = pty.SlaveLine();
  EXPECT_EQ(after.c_cflag, before.c_cflag) << "its line was set";
  EXPECT_EQ(after.c_lflag, before.c_lflag) << "its terminal modes were changed";
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  char byte = 0;
  EXPECT_EQ(read(pty.master, &byte, 1), -1) << "something was written to it";
  EXPECT_NO_THROW(OpenPosixSerial(pty.path, Line(2400, 8, 1))) << "left taken for exclusive use";
}

// Each way an open can fail, as the driver reports it: the number, and
// the path with what happened. Only a refusal for want of permission reads
// the device's facts, and then says what its hint says.
TEST(SerialOpenFailure, EachErrnoHasItsNumberAndText) {
  DeviceAccess rootAlone;
  rootAlone.group = "root";
  rootAlone.mode = 0600;
  rootAlone.kernelName = "ttyUSB3";
  const std::string path = "/dev/ttyUSB3";
  const std::string refused = path + ": no permission to open the serial device. " + PermissionHint(rootAlone);
  struct Case {
    int err;
    bool permission;
    int number;
    std::string detail;
  };
  const Case cases[] = {
      {ENOENT, false, 68, path + ": no such serial device (" + std::strerror(ENOENT) + ")"},
      {ENODEV, false, 68, path + ": no such serial device (" + std::strerror(ENODEV) + ")"},
      {ENXIO, false, 68, path + ": no such serial device (" + std::strerror(ENXIO) + ")"},
      {EACCES, true, 70, refused},
      {EPERM, true, 70, refused},
      {EBUSY, false, 75, path + ": the serial device is in use by another program."},
      {EIO, false, 57, path + ": " + std::strerror(EIO)},
      {EMFILE, false, 67, path + ": " + std::strerror(EMFILE)},
      {ENOTDIR, false, 76, path + ": " + std::strerror(ENOTDIR)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::strerror(c.err));
    EXPECT_EQ(IsPermissionRefusal(c.err), c.permission);
    const Failure failure = SerialOpenFailure(path, c.err, rootAlone);
    EXPECT_EQ(static_cast<int>(failure.number), c.number);
    EXPECT_EQ(failure.detail, c.detail);
    // The facts of the device matter to a permission refusal alone.
    EXPECT_EQ(SerialOpenFailure(path, c.err, DeviceAccess{}).detail == c.detail, !c.permission);
  }
}

// A refused open explained from the facts of a real node: its group and
// mode as the node has them (the tests run as root, whom no open is refused,
// so the refusal is given). The node is a pseudo-terminal, which only the
// program that made it can give: no group to join, no udev rule.
TEST(SerialOpenFailure, RefusalExplainsItselfFromTheNode) {
  struct Case {
    const char* what;
    mode_t mode;
    bool groupOfThisLogin;  // the node is given this process's effective group
    std::vector<std::string> says;
    std::vector<std::string> neverSays;
  };
  const Case cases[] = {
      {"a terminal its group may only write to",
       0620,
       false,
       {"is a pseudo-terminal", "only the program that made it can give access", "chown, chmod",
        "running qelvo as the same user", "udev does not handle /dev/pts"},
       {"usermod", "newgrp", "udevadm", "rules.d", "KERNEL=="}},
      {"read and write for a group of this login", 0660, true, {"something else refuses it"}, {"usermod", "udev"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PtyPair pty;
    if (c.groupOfThisLogin) {
      ASSERT_EQ(chown(pty.path.c_str(), static_cast<uid_t>(-1), getegid()), 0);
    }
    ASSERT_EQ(chmod(pty.path.c_str(), c.mode), 0);
    const DeviceAccess access = GatherDeviceAccess(pty.path);
    EXPECT_TRUE(access.pseudoTerminal);
    EXPECT_EQ("/dev/" + access.kernelName, pty.path);
    const Failure failure = SerialOpenFailure(pty.path, EACCES, access);
    EXPECT_EQ(static_cast<int>(failure.number), 70);
    EXPECT_THAT(failure.detail, ::testing::StartsWith(pty.path + ": no permission to open the serial device."));
    for (const std::string& text : c.says) EXPECT_THAT(failure.detail, HasSubstr(text));
    for (const std::string& text : c.neverSays) EXPECT_THAT(failure.detail, ::testing::Not(HasSubstr(text)));
    if (!c.groupOfThisLogin) {
      EXPECT_THAT(failure.detail, HasSubstr("the mode of " + pty.path));
      const struct passwd* owner = getpwuid(getuid());
      ASSERT_NE(owner, nullptr);
      EXPECT_THAT(failure.detail, HasSubstr("which belongs to the user " + std::string(owner->pw_name)));
    }
  }
}

// The driver's own refusal: a process of the user nobody, without groups,
// opens a terminal of root alone and reports the failure it got and the one
// the facts it sees call for.
TEST(PosixSerial, RefusedOpenIsExplainedFromTheDevice) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to become nobody";
  const struct passwd* nobody = getpwnam("nobody");
  if (nobody == nullptr) GTEST_SKIP() << "there is no user nobody";
  PtyPair pty;
  ASSERT_EQ(chmod(pty.path.c_str(), 0600), 0);
  int report[2];
  ASSERT_EQ(pipe(report), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(report[0]);
    std::string out = "-";
    if (setgroups(0, nullptr) == 0 && setgid(nobody->pw_gid) == 0 && setuid(nobody->pw_uid) == 0) {
      try {
        OpenPosixSerial(pty.path, Line(2400, 8, 1));
        out = "opened";
      } catch (const Failure& failure) {
        const Failure expected = SerialOpenFailure(pty.path, EACCES, GatherDeviceAccess(pty.path));
        out = std::to_string(static_cast<int>(failure.number)) + "\n" + failure.detail + "\n" +
              (failure.detail == expected.detail ? "same" : "differs: " + expected.detail);
      }
    }
    const char* data = out.data();
    std::size_t left = out.size();
    while (left > 0) {
      const ssize_t put = write(report[1], data, left);
      if (put <= 0) break;
      data += put;
      left -= static_cast<std::size_t>(put);
    }
    _exit(0);
  }
  close(report[1]);
  std::string got;
  char buffer[512];
  for (ssize_t n; (n = read(report[0], buffer, sizeof buffer)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    got.append(buffer, static_cast<std::size_t>(n));
  }
  close(report[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  if (got == "-") GTEST_SKIP() << "this machine does not let root become nobody";
  ASSERT_NE(got, "opened") << "nobody opened a terminal of root alone";
  EXPECT_THAT(got, ::testing::StartsWith("70\n" + pty.path + ": no permission to open the serial device."));
  EXPECT_THAT(got, HasSubstr("only the program that made it can give access"));
  EXPECT_THAT(got, ::testing::Not(HasSubstr("udevadm")));
  EXPECT_THAT(got, ::testing::EndsWith("\nsame"));
}

// The facts come from the node behind the path (links followed), this
// process's groups, the user's entry and the USB device above the tty in a
// sysfs tree laid out as the kernel does.
TEST(DeviceAccess, GatheredFromTheNodeTheLoginAndSysfs) {
  namespace fs = std::filesystem;
  ScratchDirectory dir;
  const fs::path root(dir.path());
  const fs::path usb = root / "sys/devices/pci0000:00/usb1/1-2";
  fs::create_directories(usb / "1-2:1.0/ttyUSB7");
  std::ofstream(usb / "idVendor") << "1a86\n";
  std::ofstream(usb / "idProduct") << "7523\n";
  fs::create_directories(root / "sys/class/tty/ttyUSB7");
  fs::create_directory_symlink(usb / "1-2:1.0/ttyUSB7", root / "sys/class/tty/ttyUSB7/device");
  fs::create_directories(root / "sys/devices/platform/serial8250/ttyS4");
  fs::create_directories(root / "sys/class/tty/ttyS4");
  fs::create_directory_symlink(root / "sys/devices/platform/serial8250/ttyS4", root / "sys/class/tty/ttyS4/device");
  fs::create_directories(root / "dev/serial/by-id");
  std::ofstream(root / "dev/ttyUSB7").put('\0');
  std::ofstream(root / "dev/ttyS4").put('\0');
  fs::create_symlink("../../ttyUSB7", root / "dev/serial/by-id/usb-1a86_USB_Serial-if00-port0");

  const struct passwd* user = getpwuid(getuid());
  ASSERT_NE(user, nullptr);
  const gid_t primaryGroup = user->pw_gid;
  // A group number without a name that this process does not carry; only
  // root may give a file to it.
  gid_t foreign = 54321;
  while (getgrgid(foreign) != nullptr || foreign == getegid()) ++foreign;

  struct Case {
    const char* what;
    std::string path;
    gid_t group;
    mode_t mode;
    std::string kernelName;
    std::optional<bool> loginHasGroup;  // not checked where the login decides
    std::optional<bool> userInGroup;
    bool onUsb;
  };
  const Case cases[] = {
      {"an adapter by its link, of this login's group", "dev/serial/by-id/usb-1a86_USB_Serial-if00-port0", getegid(),
       0660, "ttyUSB7", true, std::nullopt, true},
      {"a built-in port of the user's own group", "dev/ttyS4", primaryGroup, 0600, "ttyS4", std::nullopt, true, false},
      {"a port of a group nobody is in", "dev/ttyS4", foreign, 0640, "ttyS4", false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.group == foreign && geteuid() != 0) continue;
    const std::string path = (root / c.path).string();
    ASSERT_EQ(chown(path.c_str(), static_cast<uid_t>(-1), c.group), 0);
    ASSERT_EQ(chmod(path.c_str(), c.mode), 0);
    const DeviceAccess access = GatherDeviceAccess(path, (root / "sys").string());
    EXPECT_EQ(access.mode, static_cast<unsigned>(c.mode));
    EXPECT_EQ(access.kernelName, c.kernelName);
    const struct group* entry = getgrgid(c.group);
    EXPECT_EQ(access.group, entry != nullptr ? std::string(entry->gr_name) : std::string());
    if (c.loginHasGroup) {
      EXPECT_EQ(access.loginHasGroup, *c.loginHasGroup);
    }
    if (c.userInGroup) {
      EXPECT_EQ(access.userInGroup, *c.userInGroup);
    }
    EXPECT_EQ(access.usbVendor, c.onUsb ? "1a86" : "");
    EXPECT_EQ(access.usbProduct, c.onUsb ? "7523" : "");
  }
}

// A HID cable's node is told by its device numbers in sysfs, its USB ids
// from the USB device above it; a stand-in by being a socket.
TEST(DeviceAccess, OfAHidCableAndOfAStandIn) {
  namespace fs = std::filesystem;
  ScratchDirectory dir;
  const fs::path sysfs = fs::path(dir.path()) / "sys";
  AddFakeHidCable(sysfs, {"hidraw3", "1-2", "1a86", "e008", "", 511, 3});
  const std::string link = dir.path() + "/hid-1a86_e008-hidraw";
  const std::string node = dir.path() + "/hidraw3";
  if (mknod(node.c_str(), S_IFCHR | 0600, makedev(511, 3)) != 0) GTEST_SKIP() << "cannot make device nodes here";
  fs::create_symlink(node, link);
  const DeviceAccess cable = GatherDeviceAccess(link, sysfs.string());
  EXPECT_TRUE(cable.hidraw);
  EXPECT_FALSE(cable.socket);
  EXPECT_EQ(cable.kernelName, "hidraw3");
  EXPECT_EQ(cable.usbVendor, "1a86");
  EXPECT_EQ(cable.usbProduct, "e008");
  EXPECT_THAT(PermissionHint(cable), HasSubstr(kPackageUdevRule));

  StandInListener standIn(dir.path() + "/cable", "hid-standin 1a86:e008 A1B2");
  ASSERT_TRUE(standIn.Bound());
  const DeviceAccess socket = GatherDeviceAccess(dir.path() + "/cable", sysfs.string());
  EXPECT_TRUE(socket.socket);
  EXPECT_FALSE(socket.hidraw);
  EXPECT_EQ(socket.usbVendor, "");
}

}  // namespace
