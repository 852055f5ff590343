// The USB-HID meter cables as serial devices, over their stand-in: a
// SOCK_SEQPACKET socket pair, or a socket listening at a path opened
// through the hosts' own open. The setup reports each cable gets for the
// lines of the meter types, the bytes its input reports give, the output
// reports of a write, a cable pulled out, and the stand-in's identity.
#include "linux/hid_serial.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "acquisition/ut61eplus_decode.h"
#include "linux/device_access.h"
#include "linux/serial_open.h"
#include "pc/failure.h"
#include "support/failures.h"
#include "support/fake_hid_sysfs.h"
#include "support/hid_cables.h"
#include "support/hid_stand_in.h"
#include "support/scenario.h"

namespace {

using ::testing::HasSubstr;
using Bytes = std::vector<std::uint8_t>;

const HidCable& CableOf(HidCableModel model) {
  for (const HidCable& cable : kHidCables)
    if (cable.model == model) return cable;
  return kHidCables[0];
}

// A cable whose stand-in is the other end of a socket pair.
struct PairedCable {
  explicit PairedCable(HidCableModel model) : model(model) {
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) {
      ADD_FAILURE() << "socketpair: " << std::strerror(errno);
      return;
    }
    program = ends[0];
    standIn = ends[1];
  }
  ~PairedCable() {
    device.reset();
    if (standIn >= 0) close(standIn);
  }
  PairedCable(const PairedCable&) = delete;
  PairedCable& operator=(const PairedCable&) = delete;

  // Opens the cable for the line; the program's end is the device's then.
  void Open(const LineSettings& line) {
    device = OpenHidCable(StandInReportPort(program, "cable"), CableOf(model), "cable", line);
  }
  void Input(const Bytes& report) { SendMessage(standIn, MessageOf('I', report)); }
  std::string Read(std::size_t capacity = 4096) {
    std::vector<std::uint8_t> buffer(capacity);
    bool lineError = true;
    const std::size_t got = device->ReadAvailable(buffer.data(), capacity, lineError);
    EXPECT_FALSE(lineError);
    return std::string(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(got));
  }
  void HangUp() {
    close(standIn);
    standIn = -1;
  }

  HidCableModel model;
  int program = -1;
  int standIn = -1;
  std::unique_ptr<SerialDevice> device;
};

// --- Setting the cable up -----------------------------------------------------

// Each line of the meter table on each cable: the setup reports go to the
// stand-in one message each, in order, and nothing else; a line the cable
// cannot carry fails the open with 5 before anything is sent. (Which
// reports a line takes is the codec's; hid_cable_reports_test checks them.)
TEST(HidCableOpen, EachCableGetsItsSetupReportsForTheMeterLines) {
  constexpr bool carried = true, refused = false;
  const struct {
    const char* line;
    LineSettings settings;
    bool utD04, cp2110, victor;  // the CH9325 and the HE2325U alike
  } cases[] = {
      {"600,N,7,2", Line(600, 'N', 7, 2), refused, carried, refused},
      {"1200,N,7,2", Line(1200, 'N', 7, 2), refused, carried, refused},
      {"9600,N,7,2", Line(9600, 'N', 7, 2), carried, carried, refused},
      {"2400,N,8,1", Line(2400, 'N', 8, 1), carried, carried, carried},
      {"19200,O,7,1", Line(19200, 'O', 7, 1), carried, carried, refused},
      {"2400,O,7,1", Line(2400, 'O', 7, 1), carried, carried, refused},
      {"9600,N,8,1", Line(9600, 'N', 8, 1), carried, carried, refused},
  };
  for (const auto& c : cases) {
    for (HidCableModel model : {HidCableModel::Ch9325, HidCableModel::He2325u, HidCableModel::Cp2110,
                                HidCableModel::Victor}) {
      SCOPED_TRACE(std::string(Name(model)) + " " + c.line);
      const bool takes = model == HidCableModel::Cp2110 ? c.cp2110 : model == HidCableModel::Victor ? c.victor : c.utD04;
      PairedCable cable(model);
      if (!takes) {
        const Failure failure = FailureFrom([&] { cable.Open(c.settings); });
        EXPECT_EQ(failure.number, FailureNumber::IllegalFunctionCall);
        EXPECT_EQ(failure.detail, std::string("cable: the ") + CableOf(model).portName + " cannot carry a line of " +
                                      c.line);
        EXPECT_TRUE(WaitingMessages(cable.standIn).empty()) << "nothing sent";
        continue;
      }
      ASSERT_NO_THROW(cable.Open(c.settings));
      std::vector<Message> expected;
      const auto setup = SetupReports(model, c.settings);
      ASSERT_TRUE(setup.has_value());
      for (const HidReport& report : *setup) expected.push_back(MessageOf('F', report));
      EXPECT_EQ(WaitingMessages(cable.standIn), expected);
    }
  }
  // The bytes on the wire, for one line each.
  PairedCable ch9325(HidCableModel::Ch9325), cp2110(HidCableModel::Cp2110);
  ch9325.Open(Line(19200, 'O', 7, 1));
  EXPECT_EQ(WaitingMessages(ch9325.standIn), (std::vector<Message>{{'F', 0x00, 0x00, 0x4B, 0x00, 0x00, 0x03}}));
  cp2110.Open(Line(9600, 'N', 7, 2));
  EXPECT_EQ(WaitingMessages(cp2110.standIn),
            (std::vector<Message>{{'F', 0x41, 0x01}, {'F', 0x50, 0x00, 0x00, 0x25, 0x80, 0x00, 0x00, 0x02, 0x01},
                                  {'F', 0x43, 0x03}}));
}

// --- Reading and writing ------------------------------------------------------

// What one read gives of the input reports that have come: every report
// taken, its bytes in order, bit 7 masked off on a line of seven data bits.
TEST(HidCableRead, GivesTheBytesOfEveryReportThatCame) {
  const Bytes victorFrame = {0x76, 0x43, 0x64, 0xB1, 0x6E, 0xA4, 0xA1, 0x72, 0x6A, 0x2F, 0xF7, 0xC8, 0x6B, 0x11};
  const std::string fs9922 = std::string("+1234 4\x30\x00\x40\x80\x00\r\n", 14);
  const struct {
    const char* what;
    HidCableModel model;
    LineSettings line;
    std::vector<Bytes> reports;
    std::string bytes;
  } cases[] = {
      {"nothing came", HidCableModel::Ch9325, Line(2400, 'N', 8, 1), {}, ""},
      {"F0 reports carry nothing", HidCableModel::Ch9325, Line(2400, 'N', 8, 1),
       {{0xF0, 0, 0, 0, 0, 0, 0, 0}, {0xF0, 'x', 'x', 0, 0, 0, 0, 0}}, ""},
      {"counted bytes of several reports", HidCableModel::Ch9325, Line(2400, 'N', 8, 1),
       {{0xF3, '1', '2', '3', 0, 0, 0, 0}, {0xF0, 0, 0, 0, 0, 0, 0, 0}, {0xF7, '4', '5', '6', '7', '8', '9', 0xFF}},
       "123456789\xFF"},
      {"parity bits stripped on seven data bits", HidCableModel::Ch9325, Line(19200, 'O', 7, 1),
       {{0xF4, 0xB1, 0x32, 0xB3, 0xB4, 0, 0, 0}}, "1234"},
      {"bit 7 kept on eight data bits", HidCableModel::He2325u, Line(9600, 'N', 8, 1),
       {{0xF2, 0xAB, 0xCD, 0, 0, 0, 0, 0}}, "\xAB\xCD"},
      {"the HE2325U's stop bit stripped", HidCableModel::He2325u, Line(9600, 'N', 7, 2),
       {{0xF2, 0xC4, 0x8D, 0, 0, 0, 0, 0}}, "D\r"},
      {"CP2110 counts", HidCableModel::Cp2110, Line(9600, 'N', 8, 1),
       {{0x02, 0xAB, 0xCD}, {0x01, 0x10}, {0x00, 'x'}}, "\xAB\xCD\x10"},
      {"CP2110 on seven data bits", HidCableModel::Cp2110, Line(600, 'N', 7, 2), {{0x03, 0xB1, 0x32, 0xB3}}, "123"},
      {"a Victor frame between empty reports", HidCableModel::Victor, Line(2400, 'N', 8, 1),
       {Bytes(14, 0), victorFrame, Bytes(14, 0)}, fs9922},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    PairedCable cable(c.model);
    cable.Open(c.line);
    for (const Bytes& report : c.reports) cable.Input(report);
    EXPECT_EQ(cable.Read(), c.bytes);
    EXPECT_EQ(cable.Read(), "") << "nothing twice";
  }
}

// A read given less room than the reports hold hands out what fits and
// keeps the rest for the next read, in order.
TEST(HidCableRead, KeepsWhatDoesNotFitForTheNextRead) {
  PairedCable cable(HidCableModel::Ch9325);
  cable.Open(Line(2400, 'N', 8, 1));
  cable.Input({0xF5, 'a', 'b', 'c', 'd', 'e', 0, 0});
  cable.Input({0xF2, 'f', 'g', 0, 0, 0, 0, 0});
  EXPECT_EQ(cable.Read(3), "abc");
  cable.Input({0xF1, 'h', 0, 0, 0, 0, 0, 0});
  EXPECT_EQ(cable.Read(3), "def");
  EXPECT_EQ(cable.Read(), "gh");
}

// A write goes out as the cable's output reports; the Victor cable takes
// none.
TEST(HidCableWrite, SendsTheOutputReports) {
  const std::string request = kUt61ePlusRequest;
  const struct {
    const char* what;
    HidCableModel model;
    LineSettings line;
    std::string bytes;
    std::vector<Message> sent;
  } cases[] = {
      {"a Metex request on the UT-D04", HidCableModel::Ch9325, Line(9600, 'N', 7, 2), "D",
       {{'O', 0x00, 0x01, 'D', 0, 0, 0, 0, 0, 0}}},
      {"eight bytes in two reports", HidCableModel::He2325u, Line(9600, 'N', 8, 1), "12345678",
       {{'O', 0x00, 0x07, '1', '2', '3', '4', '5', '6', '7'}, {'O', 0x00, 0x01, '8', 0, 0, 0, 0, 0, 0}}},
      {"the UT61E+ request on the UT-D09", HidCableModel::Cp2110, Line(9600, 'N', 8, 1), request,
       {MessageOf('O', Bytes{0x06, 0xAB, 0xCD, 0x03, 0x5E, 0x01, 0xD9})}},
      {"nothing through the Victor cable", HidCableModel::Victor, Line(2400, 'N', 8, 1), "D", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    PairedCable cable(c.model);
    cable.Open(c.line);
    WaitingMessages(cable.standIn);  // the setup
    cable.device->Write(reinterpret_cast<const std::uint8_t*>(c.bytes.data()), c.bytes.size());
    EXPECT_EQ(WaitingMessages(cable.standIn), c.sent);
  }
}

// The stand-in closing its end is the cable pulled out: the failure of a
// tty that has gone, after the bytes that came before it; a write fails
// the same way. The poll handle shows the hang-up.
TEST(HidCableGone, FailsAsAVanishedTty) {
  PairedCable cable(HidCableModel::Cp2110);
  cable.Open(Line(9600, 'N', 8, 1));
  cable.Input({0x02, 'o', 'k'});
  WaitingMessages(cable.standIn);  // the stand-in read its setup
  cable.HangUp();
  pollfd wait{cable.device->PollHandle(), POLLIN, 0};
  ASSERT_EQ(poll(&wait, 1, 0), 1);
  EXPECT_EQ(cable.Read(), "ok") << "what came before the cable went";
  const Failure read = FailureFrom([&] { cable.Read(); });
  EXPECT_EQ(read.number, FailureNumber::DeviceIoError);
  EXPECT_EQ(read.detail, "cable: the serial device has gone");
  const Failure write = FailureFrom([&] { cable.device->Write(reinterpret_cast<const std::uint8_t*>("D"), 1); });
  EXPECT_EQ(write.number, FailureNumber::DeviceIoError);
  EXPECT_EQ(write.detail, "cable: the serial device has gone");
}

// --- The stand-in at a path ---------------------------------------------------

TEST(StandInIdentity, IsItsIdsAndSerialText) {
  const struct {
    std::string message;
    std::optional<StandInIdentity> identity;
  } cases[] = {
      {"hid-standin 1a86:e008 A1B2", StandInIdentity{0x1A86, 0xE008, "A1B2"}},
      {"hid-standin 10c4:ea80 0001", StandInIdentity{0x10C4, 0xEA80, "0001"}},
      {"hid-standin 0000:0001 x", StandInIdentity{0x0000, 0x0001, "x"}},
      {"hid-standin 1A86:E008 A1B2", std::nullopt},  // lower-case digits only
      {"hid-standin 1a86:e008", std::nullopt},
      {"hid-standin 1a86:e008 ", std::nullopt},
      {"hid-standin 1a86:e008 A1 B2", std::nullopt},
      {"hid-standin 1a86:e008 A1B2\n", std::nullopt},
      {"hid-standin 1a86-e008 A1B2", std::nullopt},
      {"hid-standin 1a8:e0081 A1B2", std::nullopt},
      {"hid-standin 1a8g:e008 A1B2", std::nullopt},
      {"hid-standin  1a86:e008 A1B2", std::nullopt},
      {"HID-standin 1a86:e008 A1B2", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    const auto identity = ParseStandInIdentity(c.message);
    ASSERT_EQ(identity.has_value(), c.identity.has_value());
    if (!identity) continue;
    EXPECT_EQ(identity->vendorId, c.identity->vendorId);
    EXPECT_EQ(identity->productId, c.identity->productId);
    EXPECT_EQ(identity->serial, c.identity->serial);
  }
}

// The hosts' open of a path that names a listening stand-in, or a link to
// one: its identity read, the cable it names set up and read. An unknown
// cable, a peer that is no stand-in and a socket nobody listens on are
// refused as a device that is not there.
TEST(StandInAtAPath, IsOpenedAsTheCableItSays) {
  ScratchDirectory dir;
  const std::string path = dir.path() + "/cable";
  StandInListener standIn(path, "hid-standin 1a86:e008 A1B2");
  ASSERT_TRUE(standIn.Bound());
  const std::string link = dir.path() + "/by-id-cable";
  std::filesystem::create_symlink(path, link);
  for (const std::string& given : {path, link}) {
    SCOPED_TRACE(given);
    standIn.AcceptNext();
    auto device = OpenSerialPath(given, Line(2400, 'N', 8, 1));
    const int connection = standIn.Connection();
    ASSERT_GE(connection, 0);
    EXPECT_EQ(WaitingMessages(connection), (std::vector<Message>{{'F', 0x00, 0x60, 0x09, 0x00, 0x00, 0x03}}))
        << "set up as a CH9325";
    SendMessage(connection, MessageOf('I', {0xF2, 'O', 'K', 0, 0, 0, 0, 0}));
    std::uint8_t buffer[16];
    bool lineError = false;
    const std::size_t got = device->ReadAvailable(buffer, sizeof buffer, lineError);
    EXPECT_EQ(std::string(buffer, buffer + got), "OK");
    standIn.HangUp();
  }

  const struct {
    const char* what;
    std::string identity;
    std::string detail;
  } refusals[] = {
      {"an unknown cable", "hid-standin 1a86:7523 X", "the USB-HID device 1a86:7523 is no meter cable Qelvo knows"},
      {"a peer that is no stand-in", "hello", "the socket's program is no HID cable stand-in"},
  };
  for (const auto& c : refusals) {
    SCOPED_TRACE(c.what);
    const std::string other = dir.path() + "/other";
    StandInListener stranger(other, c.identity);
    ASSERT_TRUE(stranger.Bound());
    stranger.AcceptNext();
    const Failure failure = FailureFrom([&] { OpenSerialPath(other, Line(2400, 'N', 8, 1)); });
    EXPECT_EQ(failure.number, FailureNumber::DeviceUnavailable);
    EXPECT_EQ(failure.detail, other + ": " + c.detail);
    const int connection = stranger.Connection();
    EXPECT_TRUE(connection < 0 || WaitingMessages(connection).empty()) << "nothing sent to it";
    std::filesystem::remove(other);
  }

  standIn.StopListening();
  const Failure gone = FailureFrom([&] { OpenSerialPath(path, Line(2400, 'N', 8, 1)); });
  EXPECT_EQ(gone.number, FailureNumber::DeviceUnavailable);
  EXPECT_EQ(gone.detail, path + ": nobody listens on the socket (the HID cable stand-in has gone)");
}

// A hidraw node is opened as the cable its USB ids name; one of a device
// that is no meter cable is refused before it is opened. (The node here is
// made with device numbers no driver has: no hidraw node can be made
// without the hardware.)
TEST(HidrawAtAPath, OfADeviceThatIsNoMeterCableIsRefused) {
  ScratchDirectory dir;
  const std::filesystem::path sysfs = std::filesystem::path(dir.path()) / "sys";
  AddFakeHidCable(sysfs, {"hidraw4", "1-3", "046d", "c52b", "", 511, 4});
  const std::string node = dir.path() + "/hidraw4";
  if (mknod(node.c_str(), S_IFCHR | 0600, makedev(511, 4)) != 0) GTEST_SKIP() << "cannot make device nodes here";
  const Failure failure = FailureFrom([&] { OpenSerialPath(node, Line(2400, 'N', 8, 1), sysfs.string()); });
  EXPECT_EQ(failure.number, FailureNumber::DeviceUnavailable);
  EXPECT_EQ(failure.detail, node + ": the HID device 511:4 (046d:c52b) is no meter cable Qelvo knows");
}

// The package's udev rule, as the hint names it: every cable's hidraw node
// goes to the user at the machine with a link of its own, the CH9325 is let
// suspend once it is idle, and every jump of the rule lands on a label.
// (udevadm can only try a rule on a real device.)
TEST(UdevRule, GivesEveryCableToTheUserAtTheMachine) {
  const std::filesystem::path rule = std::filesystem::path(QELVO_SOURCE_DIR) / "packaging" /
                                     std::filesystem::path(kPackageUdevRule).filename();
  std::ifstream in(rule);
  ASSERT_TRUE(in) << rule;
  std::stringstream text;
  text << in.rdbuf();
  const std::string rules = text.str();
  const auto hex = [](std::uint16_t id) {
    const char* digits = "0123456789abcdef";
    return std::string{digits[id >> 12], digits[id >> 8 & 15], digits[id >> 4 & 15], digits[id & 15]};
  };
  for (const HidCable& cable : kHidCables) {
    SCOPED_TRACE(cable.portName);
    EXPECT_THAT(rules, HasSubstr("SUBSYSTEMS==\"usb\", ATTRS{idVendor}==\"" + hex(cable.vendorId) +
                                 "\", ATTRS{idProduct}==\"" + hex(cable.productId) + "\", GOTO=\"qelvo_hid_cable\""));
  }
  EXPECT_THAT(rules, HasSubstr("SUBSYSTEM==\"hidraw\", GOTO=\"qelvo_hidraw\""));
  EXPECT_THAT(rules, HasSubstr("LABEL=\"qelvo_hid_cable\"\nTAG+=\"uaccess\", GROUP=\"plugdev\", MODE=\"0660\"\n"));
  EXPECT_THAT(rules, HasSubstr("SYMLINK+=\"serial/by-id/hid-$env{ID_VENDOR_ID}_$env{ID_MODEL_ID}_"));
  EXPECT_THAT(rules, HasSubstr("ATTR{idVendor}==\"1a86\", ATTR{idProduct}==\"e008\", "
                               "ATTR{power/autosuspend_delay_ms}=\"0\", ATTR{power/control}=\"auto\""));

  std::set<std::string> labels, jumps;
  const std::regex label("LABEL=\"([a-z_]+)\""), jump("GOTO=\"([a-z_]+)\"");
  for (std::sregex_iterator it(rules.begin(), rules.end(), label), end; it != end; ++it) labels.insert((*it)[1]);
  for (std::sregex_iterator it(rules.begin(), rules.end(), jump), end; it != end; ++it) jumps.insert((*it)[1]);
  for (const std::string& target : jumps) EXPECT_TRUE(labels.count(target) == 1) << "GOTO=\"" << target << "\"";
}

}  // namespace
