// The report codecs of the USB-HID meter cables: which cable a USB id
// names, the speeds each runs, the feature reports that set each up for the
// meter table's lines, the line's bytes in input reports, and the output
// reports of a request. The Victor cable's frames are checked against
// FS9922 frames scrambled the way sigrok's Victor protocol page describes
// the cable's work, and read by the FS9922 parser.
#include "linux/hid_cable_reports.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "acquisition/fs9922_decode.h"
#include "acquisition/lcd_decode.h"
#include "acquisition/ut61eplus_decode.h"
#include "support/hid_cables.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes B(const std::string& text) { return Bytes(text.begin(), text.end()); }

constexpr HidCableModel kUtD04Models[] = {HidCableModel::Ch9325, HidCableModel::He2325u};
constexpr HidCableModel kAllModels[] = {HidCableModel::Ch9325, HidCableModel::He2325u, HidCableModel::Cp2110,
                                        HidCableModel::Victor, HidCableModel::Bu86x};

TEST(HidCable, FoundByItsUsbId) {
  const struct {
    std::uint16_t vendor, product;
    HidCableModel model;
    const char* name;
  } cases[] = {
      {0x1A86, 0xE008, HidCableModel::Ch9325, "UT-D04 HID-Kabel"},
      {0x04FA, 0x2490, HidCableModel::He2325u, "UT-D04 HID-Kabel"},
      {0x10C4, 0xEA80, HidCableModel::Cp2110, "UT-D09 HID-Kabel"},
      {0x1244, 0xD237, HidCableModel::Victor, "Victor HID-Kabel"},
      {0x0820, 0x0001, HidCableModel::Bu86x, "BU-86X HID-Kabel"},
  };
  for (const auto& c : cases) {
    const HidCable* cable = FindHidCable(c.vendor, c.product);
    ASSERT_NE(nullptr, cable) << c.name;
    EXPECT_EQ(c.model, cable->model) << c.name;
    EXPECT_STREQ(c.name, cable->portName);
  }
  // Another device of the same vendor, the ids the other way round, a
  // USB-serial adapter that is no HID cable.
  EXPECT_EQ(nullptr, FindHidCable(0x1A86, 0x7523));
  EXPECT_EQ(nullptr, FindHidCable(0xE008, 0x1A86));
  EXPECT_EQ(nullptr, FindHidCable(0x10C4, 0xEA60));
  for (const HidCable& cable : kHidCables) {
    const std::string name = cable.portName;
    EXPECT_LE(name.size(), 20u) << name;
    for (char ch : name)
      EXPECT_TRUE(ch >= 0x20 && ch < 0x7F) << name << ": printable ASCII, alike in code page 437 and UTF-8";
  }
}

TEST(HidCable, SpeedsTheCablesRun) {
  const struct {
    int baud;
    int ch9325, cp2110, victor;
  } cases[] = {
      {75, 0, 0, 0},        {110, 0, 0, 0},       {150, 0, 0, 0},           {300, 0, 300, 0},
      {600, 0, 600, 0},     {1200, 0, 1200, 0},   {1800, 0, 1800, 0},       {2400, 2400, 2400, 2400},
      {4800, 4800, 4800, 0}, {9600, 9600, 9600, 0}, {19200, 19200, 19200, 0}, {19230, 19200, 19230, 0},
      {19400, 0, 19400, 0}, {38400, 0, 38400, 0}, {1'000'000, 0, 1'000'000, 0}, {1'000'001, 0, 0, 0},
  };
  for (const auto& c : cases) {
    for (HidCableModel model : kUtD04Models) EXPECT_EQ(c.ch9325, HidCableSpeed(model, c.baud)) << c.baud;
    EXPECT_EQ(c.cp2110, HidCableSpeed(HidCableModel::Cp2110, c.baud)) << c.baud;
    EXPECT_EQ(c.victor, HidCableSpeed(HidCableModel::Victor, c.baud)) << c.baud;
  }
}

using Reports = std::optional<std::vector<HidReport>>;

// The lines of the meter table, and some no meter of it uses.
TEST(HidCable, SetupReportsForEachLine) {
  const Reports none = std::nullopt;
  const Reports noReports = std::vector<HidReport>{};
  const auto ch = [](std::uint8_t low, std::uint8_t high) {
    return Reports(std::vector<HidReport>{{0x00, low, high, 0x00, 0x00, 0x03}});
  };
  const auto cp = [](std::uint8_t b2, std::uint8_t b1, std::uint8_t b0, std::uint8_t parity, std::uint8_t data,
                     std::uint8_t stop) {
    return Reports(
        std::vector<HidReport>{{0x41, 0x01}, {0x50, 0x00, b2, b1, b0, parity, 0x00, data, stop}, {0x43, 0x03}});
  };
  const struct {
    const char* line;
    LineSettings settings;
    Reports ch9325, cp2110, victor;
  } cases[] = {
      {"600,N,7,2", Line(600, 'N', 7, 2), none, cp(0x00, 0x02, 0x58, 0, 2, 1), none},
      {"1200,N,7,2", Line(1200, 'N', 7, 2), none, cp(0x00, 0x04, 0xB0, 0, 2, 1), none},
      {"9600,N,7,2", Line(9600, 'N', 7, 2), ch(0x80, 0x25), cp(0x00, 0x25, 0x80, 0, 2, 1), none},
      {"2400,N,8,1", Line(2400, 'N', 8, 1), ch(0x60, 0x09), cp(0x00, 0x09, 0x60, 0, 3, 0), noReports},
      {"19200,O,7,1", Line(19200, 'O', 7, 1), ch(0x00, 0x4B), cp(0x00, 0x4B, 0x00, 2, 2, 0), none},
      {"2400,O,7,1", Line(2400, 'O', 7, 1), ch(0x60, 0x09), cp(0x00, 0x09, 0x60, 2, 2, 0), none},
      {"9600,N,8,1", Line(9600, 'N', 8, 1), ch(0x80, 0x25), cp(0x00, 0x25, 0x80, 0, 3, 0), none},
      {"4800,E,7,1", Line(4800, 'E', 7, 1), ch(0xC0, 0x12), cp(0x00, 0x12, 0xC0, 1, 2, 0), none},
      {"2400,M,7,1", Line(2400, 'M', 7, 1), ch(0x60, 0x09), cp(0x00, 0x09, 0x60, 3, 2, 0), none},
      {"2400,S,7,1", Line(2400, 'S', 7, 1), ch(0x60, 0x09), cp(0x00, 0x09, 0x60, 4, 2, 0), none},
      {"2400,N,8,2", Line(2400, 'N', 8, 2), ch(0x60, 0x09), cp(0x00, 0x09, 0x60, 0, 3, 1), none},
      // Frames longer or shorter than 8N1 do not fit the CH9325's.
      {"9600,O,8,1", Line(9600, 'O', 8, 1), none, cp(0x00, 0x25, 0x80, 2, 3, 0), none},
      {"9600,N,7,1", Line(9600, 'N', 7, 1), none, cp(0x00, 0x25, 0x80, 0, 2, 0), none},
      {"9600,N,5,1", Line(9600, 'N', 5, 1), none, cp(0x00, 0x25, 0x80, 0, 0, 0), none},
      {"150,N,8,1", Line(150, 'N', 8, 1), none, none, none},
      {"9600,X,8,1", Line(9600, 'X', 8, 1), none, none, none},
      {"9600,N,9,1", Line(9600, 'N', 9, 1), none, none, none},
  };
  for (const auto& c : cases) {
    for (HidCableModel model : kUtD04Models) EXPECT_EQ(c.ch9325, SetupReports(model, c.settings)) << c.line;
    EXPECT_EQ(c.cp2110, SetupReports(HidCableModel::Cp2110, c.settings)) << c.line;
    EXPECT_EQ(c.victor, SetupReports(HidCableModel::Victor, c.settings)) << c.line;
  }
}

// The CP2110 setup UNI-T's software sends the UT61E+, as traced on the
// USB (LordRafa's UT61E-_Communication_Protocol notes, mwuertinger/ut61ep).
TEST(HidCable, TheUt61ePlusLineAsTheVendorSetsItUp) {
  const Reports setup = SetupReports(HidCableModel::Cp2110, Line(9600, 'N', 8, 1));
  ASSERT_TRUE(setup.has_value());
  ASSERT_EQ(3u, setup->size());
  EXPECT_EQ((HidReport{0x41, 0x01}), (*setup)[0]);
  EXPECT_EQ((HidReport{0x50, 0x00, 0x00, 0x25, 0x80, 0x00, 0x00, 0x03, 0x00}), (*setup)[1]);
  EXPECT_EQ((HidReport{0x43, 0x03}), (*setup)[2]);
}

struct InputCase {
  const char* what;
  Bytes report;
  std::uint8_t mask;
  Bytes bytes;
};

void ExpectInput(HidCableModel model, const InputCase& c) {
  EXPECT_EQ(c.bytes, InputReportBytes(model, c.report, c.mask)) << Name(model) << ": " << c.what;
}

TEST(HidCable, Ch9325InputReports) {
  const InputCase cases[] = {
      {"an empty report", {}, 0xFF, {}},
      {"nothing came", {0xF0, 0, 0, 0, 0, 0, 0, 0}, 0xFF, {}},
      {"one byte", {0xF1, 'A', 0, 0, 0, 0, 0, 0}, 0xFF, B("A")},
      {"two bytes", {0xF2, 0x35, 0x41, 0, 0, 0, 0, 0}, 0xFF, {0x35, 0x41}},
      {"three bytes", {0xF3, '1', '2', '3', 0, 0, 0, 0}, 0xFF, B("123")},
      {"four bytes", {0xF4, '1', '2', '3', '4', 0, 0, 0}, 0xFF, B("1234")},
      {"five bytes", {0xF5, '1', '2', '3', '4', '5', 0, 0}, 0xFF, B("12345")},
      {"six bytes", {0xF6, '1', '2', '3', '4', '5', '6', 0}, 0xFF, B("123456")},
      {"seven bytes", {0xF7, '1', '2', '3', '4', '5', '6', '7'}, 0xFF, B("1234567")},
      {"the bytes after the count are left", {0xF2, 'a', 'b', 'c', 'd', 'e', 'f', 'g'}, 0xFF, B("ab")},
      {"a zero byte counts", {0xF2, 0x00, '\r', 0, 0, 0, 0, 0}, 0xFF, {0x00, 0x0D}},
      {"a count beyond the report", {0xF9, '1', '2', '3', '4', '5', '6', '7'}, 0xFF, B("1234567")},
      {"a count beyond a short report", {0xF5, 'x', 'y'}, 0xFF, B("xy")},
      {"no count mark", {0x03, '1', '2', '3', 0, 0, 0, 0}, 0xFF, {}},
      {"another high nibble", {0xE1, 'A', 0, 0, 0, 0, 0, 0}, 0xFF, {}},
      {"parity bits stripped", {0xF4, 0xB1, 0x32, 0xB3, 0x8D, 0, 0, 0}, 0x7F, {0x31, 0x32, 0x33, 0x0D}},
      {"parity bits kept for an 8-bit line", {0xF2, 0xB1, 0x8D, 0, 0, 0, 0, 0}, 0xFF, {0xB1, 0x8D}},
  };
  for (const InputCase& c : cases)
    for (HidCableModel model : kUtD04Models) ExpectInput(model, c);
}

TEST(HidCable, Cp2110InputReports) {
  Bytes full(64, 0);
  full[0] = 63;
  for (std::size_t i = 1; i < full.size(); ++i) full[i] = static_cast<std::uint8_t>(i);
  const InputCase cases[] = {
      {"an empty report", {}, 0xFF, {}},
      {"one byte", {0x01, 'D'}, 0xFF, B("D")},
      {"two bytes of a longer report", {0x02, 0xAB, 0xCD, 0x10, 0x00}, 0xFF, {0xAB, 0xCD}},
      {"63 bytes", full, 0xFF, Bytes(full.begin() + 1, full.end())},
      {"a count beyond the report", {0x0A, 'a', 'b', 'c', 'd'}, 0xFF, B("abcd")},
      {"report 0 carries no bytes", {0x00, 'a', 'b'}, 0xFF, {}},
      {"report 64 is no data report", {0x40, 'a', 'b'}, 0xFF, {}},
      {"the UART setup is no data report", {0x50, 0x00, 0x00, 0x25, 0x80}, 0xFF, {}},
      {"parity bits stripped", {0x03, 0xB1, 0x32, 0xB3}, 0x7F, B("123")},
  };
  for (const InputCase& c : cases) ExpectInput(HidCableModel::Cp2110, c);
}

// --- The Victor cable -------------------------------------------------------

// sigrok's Victor protocol page: the cable sends the frame's bytes in the
// reverse order, each with its bits reversed, moves byte i of that to place
// kShuffle[i]... read backwards: report byte i less the key's i-th letter
// is byte kShuffle[i] of that reversed frame.
constexpr std::uint8_t kShuffle[14] = {6, 13, 5, 11, 2, 7, 9, 8, 3, 10, 12, 0, 4, 1};
constexpr char kKey[] = "jodenxunickxia";

std::uint8_t Reversed(std::uint8_t byte) {
  std::uint8_t r = 0;
  for (int bit = 0; bit < 8; ++bit)
    if ((byte & (1 << bit)) != 0) r = static_cast<std::uint8_t>(r | (0x80 >> bit));
  return r;
}

// The report of the page's "deobfuscated payload", before its bit and byte
// reversal.
Bytes FromIntermediate(const std::array<std::uint8_t, 14>& intermediate) {
  Bytes report(14);
  for (std::size_t i = 0; i < 14; ++i)
    report[i] = static_cast<std::uint8_t>(intermediate[kShuffle[i]] + static_cast<std::uint8_t>(kKey[i]));
  return report;
}

Bytes Scrambled(const std::string& frame) {
  std::array<std::uint8_t, 14> intermediate{};
  for (std::size_t k = 0; k < 14; ++k) intermediate[k] = Reversed(static_cast<std::uint8_t>(frame[13 - k]));
  return FromIntermediate(intermediate);
}

// An FS9922 frame: sign and digits, point, the four flag bytes, the bar.
std::string Fs9922(const char* signAndDigits, char point, int b7, int b8, int b9, int b10, int bar = 0) {
  std::string frame = std::string(signAndDigits) + ' ' + point;
  for (int b : {b7, b8, b9, b10, bar}) frame += static_cast<char>(b);
  return frame + "\r\n";
}

TEST(HidCable, VictorReportsAreUnscrambledToFs9922Frames) {
  const std::string frames[] = {
      Fs9922("+1234", '4', 0x30, 0x00, 0x40, 0x80),        // 123.4 mV DC, auto range
      Fs9922("-0512", '1', 0x08, 0x00, 0x00, 0x40, 0x85),  // -0.512 A AC, a negative bar
      Fs9922("+?0:?", '0', 0x20, 0x00, 0x20, 0x20),        // overload, kilo-ohms
      Fs9922("+0470", '4', 0x00, 0x02, 0x00, 0x04),        // 47.0 nF
      Fs9922("+9999", '0', 0x3F, 0x3E, 0xFE, 0xFF, 0xFF),  // every flag lit
      std::string("\xFF\xFE\x80\x7F\x01\x00\x55\xAA\x0F\xF0\x33\xCC\xFF\x00", 14),  // wrapping round the key
  };
  for (const std::string& frame : frames)
    EXPECT_EQ(B(frame), InputReportBytes(HidCableModel::Victor, Scrambled(frame), 0xFF)) << frame.substr(0, 5);

  const Bytes report = Scrambled(frames[0]);
  EXPECT_EQ(Bytes{}, InputReportBytes(HidCableModel::Victor, Bytes(14, 0), 0xFF)) << "the all-zero report";
  EXPECT_EQ(Bytes{}, InputReportBytes(HidCableModel::Victor, Bytes(report.begin(), report.end() - 1), 0xFF))
      << "a report one byte short";
  Bytes longer = report;
  longer.push_back(0);
  EXPECT_EQ(Bytes{}, InputReportBytes(HidCableModel::Victor, longer, 0xFF)) << "a report one byte long";
}

// The page's payload as its authors read it off the cable, before anyone
// knew it for FS9922: byte 0 always 50h and byte 1 always B0h (the LF and
// CR), byte 8 always 04h (the blank), byte 13 always D4h ('+'); the digits
// in bytes 12 to 9 (high nibble, bits reversed); the decimal point in
// byte 7's high nibble (0, 2, 4, 8: none to three decimals); the mode in
// byte 3 (01h volts, 04h ohms, 20h farads), prefixes in byte 4 (02h milli,
// 04h kilo) and byte 5 (40h nano), AC, DC and auto range in byte 6 (10h,
// 08h, 04h). Such a report gives the FS9922 frame the FS9922 parser reads.
TEST(HidCable, VictorReportsOfThePublishedLayoutReadAsTheMeterShowed) {
  // A digit as the payload carries it: the high nibble its bits reversed,
  // the low one the reversed 3 of a digit character.
  const auto digit = [](int d) { return static_cast<std::uint8_t>(Reversed(static_cast<std::uint8_t>(d)) | 0x0C); };
  const auto payload = [&](const int (&digits)[4], std::uint8_t point, std::uint8_t mode, std::uint8_t prefix,
                           std::uint8_t nano, std::uint8_t coupling) {
    return std::array<std::uint8_t, 14>{0x50,     0xB0,     0x00,   mode, prefix, nano, coupling,
                                        point,    0x04,     digit(digits[3]), digit(digits[2]), digit(digits[1]),
                                        digit(digits[0]), 0xD4};
  };
  const std::string ohm = "\xEA";
  const struct {
    const char* what;
    std::array<std::uint8_t, 14> payload;
    float value;
    const char* mode;
    std::string unit;
  } cases[] = {
      {"123.4 mV DC, auto range", payload({1, 2, 3, 4}, 0x2C, 0x01, 0x02, 0x00, 0x0C), 123.4f, "DC ", "mV "},
      {"1.234 V AC", payload({1, 2, 3, 4}, 0x8C, 0x01, 0x00, 0x00, 0x10), 1.234f, "AC ", " V "},
      {"12.34 kilo-ohms", payload({1, 2, 3, 4}, 0x4C, 0x04, 0x04, 0x00, 0x00), 12.34f, "   ", "K" + ohm + " "},
      {"47.0 nF", payload({0, 4, 7, 0}, 0x2C, 0x20, 0x00, 0x40, 0x00), 47.0f, "   ", "nF "},
  };
  for (const auto& c : cases) {
    const Bytes frame = InputReportBytes(HidCableModel::Victor, FromIntermediate(c.payload), 0xFF);
    ASSERT_EQ(kFs9922FrameLength, frame.size()) << c.what;
    const FrameReading r = ReadFs9922Frame(std::string(frame.begin(), frame.end()), "");
    ASSERT_EQ(FrameUse::Value, r.use) << c.what;
    EXPECT_EQ(c.value, r.value) << c.what;
    EXPECT_EQ(c.mode, r.Mode()) << c.what;
    EXPECT_EQ(c.unit, r.Unit()) << c.what;
  }
  // The overload, digits 0Fh 00h 0Ah 0Fh in the payload.
  const std::array<std::uint8_t, 14> over = {0x50, 0xB0, 0x00, 0x04, 0x04, 0x00, 0x00,
                                             0x0C, 0x04, 0xFC, 0x5C, 0x0C, 0xFC, 0xD4};
  const Bytes frame = InputReportBytes(HidCableModel::Victor, FromIntermediate(over), 0xFF);
  const FrameReading r = ReadFs9922Frame(std::string(frame.begin(), frame.end()), "");
  EXPECT_EQ(FrameUse::Undecodable, r.use);
  EXPECT_EQ(kUndecodable, r.value);
}

// --- Output -----------------------------------------------------------------

TEST(HidCable, OutputReportsOfARequest) {
  const Bytes request = B(kUt61ePlusRequest);
  const Bytes ten = B("0123456789");
  Bytes seventy(70);
  for (std::size_t i = 0; i < seventy.size(); ++i) seventy[i] = static_cast<std::uint8_t>(i);
  const struct {
    const char* what;
    HidCableModel model;
    Bytes bytes;
    std::vector<HidReport> reports;
  } cases[] = {
      {"D", HidCableModel::Ch9325, B("D"), {{0x00, 0x01, 'D', 0, 0, 0, 0, 0, 0}}},
      {"the UT61E+ request", HidCableModel::Ch9325, request,
       {{0x00, 0x06, 0xAB, 0xCD, 0x03, 0x5E, 0x01, 0xD9, 0x00}}},
      {"ten bytes", HidCableModel::Ch9325, ten,
       {{0x00, 0x07, '0', '1', '2', '3', '4', '5', '6'}, {0x00, 0x03, '7', '8', '9', 0, 0, 0, 0}}},
      {"D", HidCableModel::He2325u, B("D"), {{0x00, 0x01, 'D', 0, 0, 0, 0, 0, 0}}},
      {"D", HidCableModel::Cp2110, B("D"), {{0x01, 'D'}}},
      // As the UT61E+'s clients send it (mwuertinger/ut61ep).
      {"the UT61E+ request", HidCableModel::Cp2110, request, {{0x06, 0xAB, 0xCD, 0x03, 0x5E, 0x01, 0xD9}}},
      {"seventy bytes", HidCableModel::Cp2110, seventy,
       {[&] {
          HidReport r{63};
          r.insert(r.end(), seventy.begin(), seventy.begin() + 63);
          return r;
        }(),
        {0x07, 63, 64, 65, 66, 67, 68, 69}}},
      {"D", HidCableModel::Victor, B("D"), {}},
      // As libsigrok's bm86x driver writes it to the cable: report number 0,
      // then 00 86 66.
      {"the BM869s request", HidCableModel::Bu86x, Bytes{0x00, 0x86, 0x66}, {{0x00, 0x00, 0x86, 0x66}}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.reports, OutputReports(c.model, c.bytes)) << Name(c.model) << ": " << c.what;
  for (HidCableModel model : kAllModels) EXPECT_TRUE(OutputReports(model, {}).empty()) << Name(model);
}

// The BU-86X's input reports are the meter's reply as it is, eight bytes
// at a time; its infrared line takes any setting and needs no setup.
TEST(HidCable, Bu86xReportsAreTheRepliesBytes) {
  const Bytes report{0x00, 0x11, 0x00, 0xBE, 0xA1, 0xDA, 0xF8, 0x01};
  EXPECT_EQ(report, InputReportBytes(HidCableModel::Bu86x, report, 0xFF));
  EXPECT_TRUE(InputReportBytes(HidCableModel::Bu86x, Bytes{}, 0xFF).empty());
  for (const LineSettings& line : {LineSettings{9600, 'N', 8, 1}, LineSettings{2400, 'O', 7, 1}}) {
    const auto setup = SetupReports(HidCableModel::Bu86x, line);
    ASSERT_TRUE(setup.has_value()) << line.baud;
    EXPECT_TRUE(setup->empty()) << line.baud;
  }
}

// What the CP2110 sends the meter and what it brings back are framed alike.
TEST(HidCable, Cp2110OutputReportsReadBackAsInput) {
  Bytes bytes(200);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7);
  Bytes back;
  for (const HidReport& report : OutputReports(HidCableModel::Cp2110, bytes)) {
    const Bytes part = InputReportBytes(HidCableModel::Cp2110, report, 0xFF);
    back.insert(back.end(), part.begin(), part.end());
  }
  EXPECT_EQ(bytes, back);
}

}  // namespace
