// The serial driver behind channel 1 (open texts, the port table slot while
// open, the receive buffer and its failures) and the termios devices on
// pseudo-terminals.
#include <fcntl.h>
#include <grp.h>
#include <pty.h>
#include <pwd.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pc/failure.h"
#include "linux/device_access.h"
#include "linux/posix_serial.h"
#include "pc/serial.h"
#include "hosts/sim/sim_host.h"
#include "support/patience.h"
#include "support/pty_pair.h"
#include "support/scenario.h"

namespace {

using ::testing::HasSubstr;

// What a stub device hands out and what it was given.
struct StubLine {
  std::deque<std::uint8_t> incoming;
  bool lineErrorOnNextRead = false;
  bool gone = false;
  std::string written;
  std::vector<std::string> openedPaths;
  LineSettings settings;
};

class StubDevice : public SerialDevice {
 public:
  explicit StubDevice(std::shared_ptr<StubLine> line) : line_(std::move(line)) {}
  std::size_t ReadAvailable(std::uint8_t* buffer, std::size_t capacity, bool& lineError) override {
    if (line_->gone) RaiseFailure(FailureNumber::DeviceIoError, "gone");
    lineError = line_->lineErrorOnNextRead;
    line_->lineErrorOnNextRead = false;
    std::size_t count = 0;
    while (count < capacity && !line_->incoming.empty()) {
      buffer[count++] = line_->incoming.front();
      line_->incoming.pop_front();
    }
    return count;
  }
  void Write(const std::uint8_t* data, std::size_t length) override {
    line_->written.append(reinterpret_cast<const char*>(data), length);
  }
  int PollHandle() const override { return 42; }

 private:
  std::shared_ptr<StubLine> line_;
};

// A simulated PC whose serial devices are stubs; "/dev/stub" is the only
// device there is.
class StubHost : public SimHost {
 public:
  std::shared_ptr<StubLine> line = std::make_shared<StubLine>();
  std::unique_ptr<SerialDevice> OpenSerial(const std::string& path, const LineSettings& settings) override {
    if (path != "/dev/stub") RaiseFailure(FailureNumber::DeviceUnavailable, path);
    line->openedPaths.push_back(path);
    line->settings = settings;
    return std::make_unique<StubDevice>(line);
  }
};

void SetSlot(int slot, std::uint16_t address) {
  PokeBios(kPortTableOffset + 2 * (slot - 1), static_cast<std::uint8_t>(address & 0xFF));
  PokeBios(kPortTableOffset + 2 * (slot - 1) + 1, static_cast<std::uint8_t>(address >> 8));
}

std::uint16_t Slot(int slot) {
  return static_cast<std::uint16_t>(PeekBios(kPortTableOffset + 2 * (slot - 1)) |
                                    PeekBios(kPortTableOffset + 2 * (slot - 1) + 1) << 8);
}

int FailureOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const Failure& failure) {
    return static_cast<int>(failure.number);
  }
  return 0;
}

class SerialDriver : public ::testing::Test {
 protected:
  void SetUp() override {
    SetHost(&host);
    for (int slot = 1; slot <= 4; ++slot) SetSlot(slot, 0);
    ClearPortMap();
    SetSlot(1, 0x3F8);
    SetSlot(2, 0x2F8);
    MapPortAddress(0x3F8, "/dev/stub");
  }
  void TearDown() override {
    CloseComChannel();
    ClearPortMap();
    for (int slot = 1; slot <= 4; ++slot) SetSlot(slot, 0);
  }
  StubHost host;
};

TEST(PortTable, BytesOfTheTableOnlyAreKept) {
  PokeBios(0x400, 0xF8);
  PokeBios(0x407, 0x02);
  EXPECT_EQ(PeekBios(0x400), 0xF8);
  EXPECT_EQ(PeekBios(0x407), 0x02);
  PokeBios(0x408, 0x55);  // beyond the table: nothing there
  PokeBios(0x3FF, 0x55);
  EXPECT_EQ(PeekBios(0x408), 0);
  EXPECT_EQ(PeekBios(0x3FF), 0);
  PokeBios(0x400, 0);
  PokeBios(0x407, 0);
}

TEST(PortTable, MapNamesTheDeviceBehindAnAddress) {
  ClearPortMap();
  MapPortAddress(0x3E8, "/dev/fake-usb-adapter");
  EXPECT_EQ(DeviceForAddress(0x3E8), "/dev/fake-usb-adapter");
  EXPECT_EQ(DeviceForAddress(0x3F8), "");
  MapPortAddress(0x3E8, "/dev/fake-acm-adapter");
  EXPECT_EQ(DeviceForAddress(0x3E8), "/dev/fake-acm-adapter");
  ClearPortMap();
  EXPECT_EQ(DeviceForAddress(0x3E8), "");
}

TEST_F(SerialDriver, OpenTextsGiveTheirLineSettings) {
  struct Case {
    const char* text;
    int baud;
    char parity;
    int dataBits;
    int stopBits;
    bool rtsOff;
  };
  const Case cases[] = {
      {"COM1:600,N,7,2,RS,CS,DS,CD", 600, 'N', 7, 2, true},
      {"COM1:1200,N,7,2,RS,CS,DS,CD", 1200, 'N', 7, 2, true},
      {"COM1:9600,N,7,2,RS,CS,DS,CD", 9600, 'N', 7, 2, true},
      {"COM1:2400,N,8,1,RS,CS,DS,CD", 2400, 'N', 8, 1, true},
      {"COM1:300,E,7,1", 300, 'E', 7, 1, false},  // without RS, RTS is raised
      {"com1:4800,o,8,2,rs,cs1000", 4800, 'O', 8, 2, true},
  };
  for (const Case& c : cases) {
    OpenComChannel(c.text);
    const LineSettings& line = host.line->settings;
    EXPECT_EQ(line.baud, c.baud) << c.text;
    EXPECT_EQ(line.parity, c.parity) << c.text;
    EXPECT_EQ(line.dataBits, c.dataBits) << c.text;
    EXPECT_EQ(line.stopBits, c.stopBits) << c.text;
    EXPECT_EQ(line.rtsOff, c.rtsOff) << c.text;
    CloseComChannel();
  }
}

TEST_F(SerialDriver, BadOpenTextsFail) {
  struct Case {
    const char* text;
    int failure;
  };
  const Case cases[] = {
      {"COM3:9600,N,8,1", 64},  // the driver knows COM1 and COM2 only
      {"LPT1:", 64},
      {"COM1", 64},
      {"COM1:9600,N,8", 64},
      {"COM1:9600,N,8,1,XY", 64},
      {"COM1:9601,N,8,1", 5},
      {"COM1:fast,N,8,1", 5},
      {"COM1:9600,X,8,1", 5},
      {"COM1:9600,N,9,1", 5},
      {"COM1:9600,N,8,3", 5},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FailureOf([&] { OpenComChannel(c.text); }), c.failure) << c.text;
    EXPECT_FALSE(ComChannelOpen()) << c.text;
    EXPECT_EQ(Slot(1), 0x3F8) << c.text;
  }
}

TEST_F(SerialDriver, SlotReadsZeroWhileOpenAndGetsItsAddressBack) {
  OpenComChannel("COM1:9600,N,7,2,RS,CS,DS,CD");
  EXPECT_TRUE(ComChannelOpen());
  EXPECT_EQ(host.line->openedPaths, std::vector<std::string>{"/dev/stub"});
  EXPECT_EQ(Slot(1), 0);
  EXPECT_EQ(Slot(2), 0x2F8);
  EXPECT_EQ(ComPollHandle(), 42);
  EXPECT_EQ(FailureOf([] { OpenComChannel("COM1:9600,N,7,2"); }), 55);
  CloseComChannel();
  EXPECT_FALSE(ComChannelOpen());
  EXPECT_EQ(Slot(1), 0x3F8);
  EXPECT_EQ(ComPollHandle(), -1);
  CloseComChannel();  // closing again does nothing
  EXPECT_EQ(Slot(1), 0x3F8);
}

// The address is taken from the slot at the moment of opening, so a swapped
// table reaches the other device.
TEST_F(SerialDriver, AddressIsTakenFromTheSlotWhenOpening) {
  MapPortAddress(0x3F8, "/dev/elsewhere");
  MapPortAddress(0x3E8, "/dev/stub");
  SetSlot(1, 0x3E8);
  OpenComChannel("COM1:2400,N,8,1,RS,CS,DS,CD");
  EXPECT_EQ(host.line->openedPaths, std::vector<std::string>{"/dev/stub"});
  CloseComChannel();
  EXPECT_EQ(Slot(1), 0x3E8);
}

TEST_F(SerialDriver, NoAddressOrNoDeviceIsUnavailable) {
  SetSlot(1, 0);
  EXPECT_EQ(FailureOf([] { OpenComChannel("COM1:9600,N,8,1"); }), 68);  // address 0
  EXPECT_EQ(FailureOf([] { OpenComChannel("COM2:9600,N,8,1"); }), 68);  // 2F8h: nothing mapped
  MapPortAddress(0x2F8, "/dev/absent");
  EXPECT_EQ(FailureOf([] { OpenComChannel("COM2:9600,N,8,1"); }), 68);  // the host has no such device
  EXPECT_FALSE(ComChannelOpen());
  EXPECT_EQ(Slot(2), 0x2F8);  // a failed open leaves the slot
}

TEST_F(SerialDriver, WritesExactlyTheBytesGiven) {
  OpenComChannel("COM1:9600,N,7,2,RS,CS,DS,CD");
  ComWrite("D");
  ComWrite(std::string("\r\0\xFF", 3));
  EXPECT_EQ(host.line->written, std::string("D\r\0\xFF", 4));
}

TEST_F(SerialDriver, ClosedChannelIsABadFileNumber) {
  EXPECT_EQ(FailureOf([] { ComWrite("D"); }), 52);
  EXPECT_EQ(FailureOf([] { ComBytesWaiting(); }), 52);
  EXPECT_EQ(FailureOf([] { ComReadByte(); }), 52);
}

TEST_F(SerialDriver, BytesArriveInOrder) {
  OpenComChannel("COM1:2400,N,8,1,RS,CS,DS,CD");
  EXPECT_EQ(ComBytesWaiting(), 0);
  for (std::uint8_t b : {0x10, 0x00, 0xFF}) host.line->incoming.push_back(b);
  EXPECT_EQ(ComBytesWaiting(), 3);
  EXPECT_EQ(ComReadByte(), 0x10);
  host.line->incoming.push_back(0x20);  // a read fills the buffer as well
  EXPECT_EQ(ComReadByte(), 0x00);
  EXPECT_EQ(ComBytesWaiting(), 2);
  EXPECT_EQ(ComReadByte(), 0xFF);
  EXPECT_EQ(ComReadByte(), 0x20);
  EXPECT_EQ(FailureOf([] { ComReadByte(); }), 62);  // nothing waiting
}

// Bytes beyond 512 are lost; the next read reports it once, and the bytes
// kept are read in order.
TEST_F(SerialDriver, FullBufferLosesBytesAndReportsOverflow) {
  OpenComChannel("COM1:2400,N,8,1,RS,CS,DS,CD");
  for (int i = 0; i < 600; ++i) host.line->incoming.push_back(static_cast<std::uint8_t>(i));
  EXPECT_EQ(ComBytesWaiting(), kReceiveBufferSize);
  EXPECT_TRUE(host.line->incoming.empty());
  EXPECT_EQ(FailureOf([] { ComReadByte(); }), 69);
  for (int i = 0; i < kReceiveBufferSize; ++i) ASSERT_EQ(ComReadByte(), static_cast<std::uint8_t>(i)) << i;
  EXPECT_EQ(ComBytesWaiting(), 0);
}

TEST_F(SerialDriver, LineErrorFailsALaterRead) {
  OpenComChannel("COM1:2400,N,8,1,RS,CS,DS,CD");
  host.line->incoming.push_back(0x41);
  host.line->lineErrorOnNextRead = true;
  LastDeviceFailure() = DeviceFailureRecord{"COM", 128};
  EXPECT_EQ(ComBytesWaiting(), 1);
  EXPECT_EQ(FailureOf([] { ComReadByte(); }), 57);
  EXPECT_EQ(ComReadByte(), 0x41);
  // The device record stays as it was.
  EXPECT_EQ(LastDeviceFailure().name, "COM");
  EXPECT_EQ(LastDeviceFailure().code, 128);
  LastDeviceFailure() = DeviceFailureRecord{};
}

TEST_F(SerialDriver, VanishedDeviceFailsAndCanBeOpenedAgain) {
  OpenComChannel("COM1:2400,N,8,1,RS,CS,DS,CD");
  host.line->gone = true;
  EXPECT_EQ(FailureOf([] { ComBytesWaiting(); }), 57);
  CloseComChannel();
  EXPECT_EQ(Slot(1), 0x3F8);
  host.line->gone = false;
  OpenComChannel("COM1:2400,N,8,1,RS,CS,DS,CD");
  EXPECT_EQ(ComBytesWaiting(), 0);
}

// --- termios devices on pseudo-terminals ----------------------------------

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
  }
  // Once closed, the device opens again.
  first.reset();
  EXPECT_NO_THROW(OpenPosixSerial(pty.path, Line(2400, 8, 1)));
}

// A refused open explains itself from the device node. The refusal comes
// through the fault seam (root is never refused); the node's group and mode
// are real.
TEST(PosixSerial, RefusedOpenExplainsItselfFromTheNode) {
  struct Case {
    const char* what;
    mode_t mode;
    bool groupOfThisLogin;  // the node is given this process's effective group
    std::vector<std::string> says;
    std::vector<std::string> neverSays;
  };
  const Case cases[] = {
      {"a terminal its group may only write to", 0620, false, {"open to root alone", "udevadm"}, {"usermod", "newgrp"}},
      {"read and write for a group of this login", 0660, true, {"something else refuses it"}, {"usermod", "udev"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PtyPair pty;
    if (c.groupOfThisLogin) {
      ASSERT_EQ(chown(pty.path.c_str(), static_cast<uid_t>(-1), getegid()), 0);
    }
    ASSERT_EQ(chmod(pty.path.c_str(), c.mode), 0);
    const std::string kernelName = pty.path.substr(pty.path.rfind('/') + 1);
    InjectSerialOpenFault(EACCES);
    try {
      OpenPosixSerial(pty.path, Line(2400, 8, 1));
      ADD_FAILURE() << "the fault did not refuse the open";
    } catch (const Failure& failure) {
      EXPECT_EQ(static_cast<int>(failure.number), 70);
      EXPECT_THAT(failure.detail, ::testing::StartsWith(pty.path + ": no permission to open the serial device."));
      for (const std::string& text : c.says) EXPECT_THAT(failure.detail, HasSubstr(text));
      for (const std::string& text : c.neverSays) EXPECT_THAT(failure.detail, ::testing::Not(HasSubstr(text)));
      if (!c.groupOfThisLogin) {
        EXPECT_THAT(failure.detail, HasSubstr("KERNEL==\"" + kernelName + "\""));
      }
    }
    // The fault is used up: the device opens again.
    EXPECT_NO_THROW(OpenPosixSerial(pty.path, Line(2400, 8, 1)));
  }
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

}  // namespace
