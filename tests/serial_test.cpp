// The serial driver behind channel 1: open texts, the port table slot while
// open, the receive buffer and its failures. The termios devices under it
// are tested in posix_serial_test.cpp.
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "pc/failure.h"
#include "pc/serial.h"
#include "hosts/sim/sim_host.h"
#include "support/failures.h"

namespace {

// What a stub device hands out and what it was given.
struct StubLine {
  std::deque<std::uint8_t> incoming;
  int reads = 0;  // of the device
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
    ++line_->reads;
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
  // The program wakes: a sleep of the host returns.
  void Wake() { host.SleepUntil(host.now(), false); }
  void Arrive(int from, int count) {
    for (int i = from; i < from + count; ++i) host.line->incoming.push_back(static_cast<std::uint8_t>(i));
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
      {"COM1:115200,N,8,1,RS,CS,DS,CD", 115200, 'N', 8, 1, true},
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
      {"COM1:230400,N,8,1", 5},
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
  Wake();
  EXPECT_EQ(ComBytesWaiting(), 3);
  EXPECT_EQ(ComReadByte(), 0x10);
  host.line->incoming.push_back(0x20);
  Wake();
  EXPECT_EQ(ComReadByte(), 0x00);
  EXPECT_EQ(ComBytesWaiting(), 2);  // the first count after a wake reads the device
  EXPECT_EQ(ComReadByte(), 0xFF);
  EXPECT_EQ(ComReadByte(), 0x20);
  EXPECT_EQ(FailureOf([] { ComReadByte(); }), 62);  // nothing waiting
}

// The receive buffer of a PC's driver: the device is read at most once each
// time the program wakes, however often the program looks in between, and
// a byte is taken from the buffer without touching the device while the
// buffer holds any. (Reading the device at every look made hundreds of
// read calls a second while a meter streams.)
TEST_F(SerialDriver, TheDeviceIsReadAtMostOnceAWake) {
  OpenComChannel("COM1:2400,N,8,1,RS,CS,DS,CD");
  Arrive(1, 2);
  EXPECT_EQ(ComBytesWaiting(), 2) << "the first look after the open reads";
  Arrive(3, 1);
  EXPECT_EQ(ComBytesWaiting(), 2) << "no wake since: no read";
  EXPECT_EQ(ComReadByte(), 1);
  EXPECT_EQ(ComReadByte(), 2);
  EXPECT_EQ(FailureOf([] { ComReadByte(); }), 62) << "nothing came in this wake";
  EXPECT_EQ(host.line->reads, 1);

  Wake();
  EXPECT_EQ(ComReadByte(), 3) << "an empty buffer reads the device once the program has woken";
  Arrive(4, 2);
  Wake();
  EXPECT_EQ(ComBytesWaiting(), 2);
  EXPECT_EQ(ComReadByte(), 4);
  Arrive(6, 1);
  Wake();
  EXPECT_EQ(ComReadByte(), 5) << "from the buffer, the device untouched";
  EXPECT_EQ(host.line->reads, 3);
  Wake();
  Arrive(7, 1);
  Wake();
  EXPECT_EQ(ComBytesWaiting(), 2) << "the bytes of two wakes in one read";
  EXPECT_EQ(host.line->reads, 4);
}

// A drain keeps the newest bytes, after the read of this wake; bytes it
// drops count as read, so a loss or a line error it drops fails it first.
TEST_F(SerialDriver, DrainKeepsTheNewestBytes) {
  struct Case {
    int arrived;
    int keep;
    int kept;
    int first;  // the first byte kept
  };
  const Case cases[] = {
      {20, 14, 14, 6}, {14, 14, 14, 0}, {3, 14, 3, 0}, {56, 56, 56, 0}, {100, 56, 56, 44}, {5, 0, 0, -1},
  };
  for (const Case& c : cases) {
    OpenComChannel("COM1:2400,N,8,1,RS,CS,DS,CD");
    Arrive(0, c.arrived);
    ComDrainTo(c.keep);
    EXPECT_EQ(ComBytesWaiting(), c.kept) << c.arrived << " arrived, keep " << c.keep;
    if (c.kept > 0) {
      EXPECT_EQ(ComReadByte(), c.first) << c.arrived << " arrived, keep " << c.keep;
    }
    CloseComChannel();
  }
}

TEST_F(SerialDriver, DrainReportsWhatItDropsFirst) {
  OpenComChannel("COM1:2400,N,8,1,RS,CS,DS,CD");
  Arrive(0, 600);
  EXPECT_EQ(FailureOf([] { ComDrainTo(14); }), 69) << "bytes were lost";
  ComDrainTo(14);
  EXPECT_EQ(ComBytesWaiting(), 14);
  EXPECT_EQ(ComReadByte(), static_cast<std::uint8_t>(kReceiveBufferSize - 14))
      << "the newest of the bytes the buffer kept";
  CloseComChannel();

  OpenComChannel("COM1:2400,N,8,1,RS,CS,DS,CD");
  Arrive(0x41, 1);
  host.line->lineErrorOnNextRead = true;
  ComDrainTo(14);  // drops nothing: the failure waits for the read
  EXPECT_EQ(FailureOf([] { ComReadByte(); }), 57);
  EXPECT_EQ(ComReadByte(), 0x41);
  Arrive(0x42, 2);
  host.line->lineErrorOnNextRead = true;
  Wake();
  EXPECT_EQ(FailureOf([] { ComDrainTo(1); }), 57);

  host.line->gone = true;
  Wake();
  EXPECT_EQ(FailureOf([] { ComDrainTo(14); }), 57) << "a vanished device";
  EXPECT_EQ(FailureOf([] { ComBytesWaiting(); }), 57) << "leaves the channel detached";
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
  EXPECT_EQ(ComBytesWaiting(), 1);
  const Failure lineError = FailureFrom([] { ComReadByte(); });
  EXPECT_EQ(lineError.number, FailureNumber::DeviceIoError);
  EXPECT_EQ(ComReadByte(), 0x41);
  // No device-level failure: the device the error log names stays as it was.
  EXPECT_EQ(lineError.device.name, "");
  EXPECT_EQ(lineError.device.code, 0);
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

}  // namespace
