// Decoding of the UT61E+ family's replies (UNI-T UT61B+/D+/E+, UT161B/D/E):
// the value as the display shows it, the mode and unit texts, replies the
// meter sent, the replies that are refused, and the replies found in a
// stream.
#include "acquisition/ut61eplus_decode.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "acquisition/lcd_decode.h"
#include "support/frame_readings.h"
#include "support/frame_stream.h"

namespace {

// A reply's bytes from hexadecimal pairs, "ab cd 10 ...".
std::string Hex(const char* pairs) {
  std::string bytes;
  std::string digits;
  for (const char* p = pairs; *p != '\0'; ++p) {
    if (*p == ' ') continue;
    digits += *p;
    if (digits.size() == 2) {
      bytes += static_cast<char>(std::stoi(digits, nullptr, 16));
      digits.clear();
    }
  }
  return bytes;
}

// The reply with its last two bytes made the sum of the ones before.
std::string Summed(std::string reply) {
  unsigned sum = 0;
  for (std::size_t i = 0; i + 2 < reply.size(); ++i) sum += static_cast<std::uint8_t>(reply[i]);
  reply[reply.size() - 2] = static_cast<char>(sum >> 8);
  reply[reply.size() - 1] = static_cast<char>(sum & 0xFF);
  return reply;
}

// A reading's reply: function, range character, the seven display
// characters, bar graph 0, the three flag bytes.
std::string R(int function, char range, const char* display, char flags14 = '0', char flags15 = '0',
              char flags16 = '0') {
  EXPECT_EQ(7u, std::string(display).size()) << display;
  std::string reply = "\xAB\xCD\x10";
  reply += static_cast<char>(function);
  reply += range;
  reply += display;
  reply += std::string(2, '\0');
  reply += flags14;
  reply += flags15;
  reply += flags16;
  reply += std::string(2, '\0');
  return Summed(reply);
}

const std::string micro = "\xE6", ohm = "\xEA", delta = "\xEB", degree = "\xF8";

const std::vector<ValueCase>& ValueCases() {
  static const std::vector<ValueCase> cases = {
      {"DC V, 2.2 V range", R(0x02, '0', " 1.2345"), 1.2345f, "DC ", " V "},
      {"DC V, 22 V range", R(0x02, '1', " 12.345"), 12.345f, "DC ", " V "},
      {"DC V, 220 V range", R(0x02, '2', " 123.45"), 123.45f, "DC ", " V "},
      {"DC V, 1000 V range", R(0x02, '3', " 1000.0"), 1000.0f, "DC ", " V "},
      {"DC V of a 6000-count model", R(0x02, '0', "  5.999"), 5.999f, "DC ", " V "},
      {"DC V negative", R(0x02, '1', "-12.345"), -12.345f, "DC ", " V "},
      {"negative with blanks after the sign", R(0x02, '0', "-  5.99"), -5.99f, "DC ", " V "},
      {"DC V minus zero keeps its sign", R(0x02, '0', "-0.0000"), -0.0f, "DC ", " V "},
      {"DC mV", R(0x03, '0', " 123.45"), 123.45f, "DC ", "mV "},
      {"DC mV, 600 mV range", R(0x03, '1', "- 512.3"), -512.3f, "DC ", "mV "},
      {"AC V", R(0x00, '2', " 230.12"), 230.12f, "AC ", " V "},
      {"AC mV", R(0x01, '0', "  53.54"), 53.54f, "AC ", "mV "},
      {"AC V, low input impedance", R(0x15, '2', " 229.87"), 229.87f, "AC ", " V "},
      {"AC V behind the low-pass filter", R(0x18, '1', " 12.001"), 12.001f, "AC ", " V "},
      {"AC/DC function, its DC value", R(0x19, '1', " 12.345"), 12.345f, "DC ", " V "},
      {"AC/DC function, its AC value", R(0x19, '1', "  1.234", '0', '0', '8'), 1.234f, "AC ", " V "},
      {"DC microamperes", R(0x0C, '0', " 123.45"), 123.45f, "DC ", micro + "A "},
      {"AC microamperes, 2200 range", R(0x0D, '1', " 1234.5"), 1234.5f, "AC ", micro + "A "},
      {"DC milliamperes", R(0x0E, '0', "-12.345"), -12.345f, "DC ", "mA "},
      {"AC milliamperes", R(0x0F, '1', " 123.45"), 123.45f, "AC ", "mA "},
      {"DC amperes", R(0x10, '1', "  10.12"), 10.12f, "DC ", " A "},
      {"AC amperes, 6 A range", R(0x11, '0', "  1.234"), 1.234f, "AC ", " A "},
      // The UT161 models' own ampere positions: 6 A in range 0 (B+, D+),
      // 10 A or 20 A in range 1 (20 A on the UT161E).
      {"AC amperes at 16h, 6 A range", R(0x16, '0', "  5.432"), 5.432f, "AC ", " A "},
      {"AC amperes at 16h, 20 A range", R(0x16, '1', " 15.000"), 15.0f, "AC ", " A "},
      {"DC amperes at 17h, 6 A range", R(0x17, '0', "  2.500"), 2.5f, "DC ", " A "},
      {"DC amperes at 17h, 20 A range, negative", R(0x17, '1', "-12.345"), -12.345f, "DC ", " A "},
      {"AC+DC amperes at 1Bh, 6 A range", R(0x1B, '0', "  1.234"), 1.234f, "AC ", " A "},
      {"AC+DC amperes at 1Bh, 20 A range", R(0x1B, '1', " 19.999"), 19.999f, "AC ", " A "},
      {"AC+DC amperes at 1Dh, 6 A range", R(0x1D, '0', "  0.512"), 0.512f, "AC ", " A "},
      {"AC+DC amperes at 1Dh, 10 A range", R(0x1D, '1', "  10.05"), 10.05f, "AC ", " A "},
      {"inrush current, 6 A range", R(0x1E, '0', "  4.321"), 4.321f, "AC ", " A "},
      {"inrush current, 20 A range", R(0x1E, '1', " 18.500"), 18.5f, "AC ", " A "},
      {"ohms", R(0x06, '0', " 123.45"), 123.45f, "   ", " " + ohm + " "},
      {"kilo-ohms, 2.2 k range", R(0x06, '1', " 1.2345"), 1.2345f, "   ", "K" + ohm + " "},
      {"kilo-ohms, 220 k range", R(0x06, '3', " 123.45"), 123.45f, "   ", "K" + ohm + " "},
      {"megohms, 2.2 M range", R(0x06, '4', " 2.2000"), 2.2f, "   ", "M" + ohm + " "},
      {"megohms, 220 M range", R(0x06, '6', "  150.0"), 150.0f, "   ", "M" + ohm + " "},
      {"continuity shows ohms", R(0x07, '0', "  12.34"), 12.34f, "   ", " " + ohm + " "},
      {"diode", R(0x08, '0', " 0.5830"), 0.583f, "   ", " " + delta + " "},
      {"nanofarads", R(0x09, '0', " 22.000"), 22.0f, "   ", "nF "},
      {"nanofarads, 220 n range", R(0x09, '1', " 100.05"), 100.05f, "   ", "nF "},
      {"microfarads", R(0x09, '2', " 2.2000"), 2.2f, "   ", micro + "F "},
      {"microfarads, 220 u range", R(0x09, '4', " 100.00"), 100.0f, "   ", micro + "F "},
      {"millifarads", R(0x09, '5', " 1.2345"), 1.2345f, "   ", "mF "},
      {"millifarads, 220 m range", R(0x09, '7', " 100.0 "), 100.0f, "   ", "mF "},
      {"hertz", R(0x04, '0', "  50.00"), 50.0f, "   ", " Hz"},
      {"hertz, 220 Hz range", R(0x04, '1', " 150.00"), 150.0f, "   ", " Hz"},
      {"kilohertz", R(0x04, '2', " 1.2345"), 1.2345f, "   ", "KHz"},
      {"kilohertz, 220 k range", R(0x04, '4', " 100.01"), 100.01f, "   ", "KHz"},
      {"megahertz", R(0x04, '5', " 1.0000"), 1.0f, "   ", "MHz"},
      {"duty cycle", R(0x05, '0', "   50.0"), 50.0f, "   ", " % "},
      {"degrees Celsius", R(0x0A, '0', "   23.5"), 23.5f, "   ", " " + degree + "C"},
      {"degrees Celsius below zero", R(0x0A, '0', "-  10.5"), -10.5f, "   ", " " + degree + "C"},
      {"degrees Celsius, upper range", R(0x0A, '1', "    850"), 850.0f, "   ", " " + degree + "C"},
      {"degrees Fahrenheit", R(0x0B, '0', "   74.3"), 74.3f, "   ", " " + degree + "F"},
      {"hFE", R(0x12, '0', "    123"), 123.0f, "   ", " HF"},
  };
  return cases;
}

TEST(Ut61ePlusReply, ReadsTheDisplay) {
  ExpectReadings(ValueCases(), ReadUt61ePlusReply);
}

// Replies a UT61E+ sent, as published with their sums: LordRafa's
// UT61E-_Communication_Protocol notes (ohms, AC volts with HOLD, manual
// range and REL, an overload) and ljakob's unit_ut61eplus (AC millivolts).
TEST(Ut61ePlusReply, ReadsRepliesTheMeterSent) {
  const std::string ohm3 = " " + ohm + " ";
  const std::string kiloOhm = "K" + ohm + " ";
  const struct {
    const char* what;
    const char* hex;
    float value;
    const char* mode;
    std::string unit;
  } cases[] = {
      {"kilo-ohms, leads shorted", "ab cd 10 06 33 20 20 20 30 2e 30 30 00 00 30 34 30 03 73", 0.0f, "   ", kiloOhm},
      {"ohms", "ab cd 10 06 30 20 20 20 30 2e 30 36 00 00 30 34 30 03 76", 0.06f, "   ", ohm3},
      {"AC volts", "ab cd 10 00 30 20 30 2e 30 36 30 33 00 01 30 30 30 03 90", 0.0603f, "AC ", " V "},
      {"AC volts near zero", "ab cd 10 00 30 20 30 2e 30 30 38 34 00 00 30 30 30 03 92", 0.0084f, "AC ", " V "},
      {"AC volts held", "ab cd 10 00 30 20 30 2e 35 36 38 38 01 02 32 30 30 03 a6", 0.5688f, "AC ", " V "},
      {"AC volts, manual range", "ab cd 10 00 30 20 30 2e 35 31 30 33 01 00 30 34 30 03 94", 0.5103f, "AC ", " V "},
      {"AC volts held, manual range", "ab cd 10 00 30 20 30 2e 35 32 35 32 01 00 32 34 30 03 9b", 0.5252f, "AC ",
       " V "},
      {"AC volts relative, below the reference", "ab cd 10 00 30 2d 30 2e 35 34 30 39 00 09 31 34 30 03 b3", -0.5409f,
       "AC ", " V "},
      {"AC volts after the relative reading", "ab cd 10 00 30 20 30 2e 34 36 37 33 00 09 30 34 30 03 a7", 0.4673f,
       "AC ", " V "},
      {"AC millivolts", "ab cd 10 01 30 20 20 35 33 2e 35 34 01 00 30 34 30 03 8d", 53.54f, "AC ", "mV "},
  };
  for (const auto& c : cases) {
    const FrameReading r = ReadUt61ePlusReply(Hex(c.hex), "");
    ExpectReading({c.what, "", c.value, c.mode, c.unit}, r, c.what);
  }
  const FrameReading over = ReadUt61ePlusReply(Hex("ab cd 10 00 30 20 2e 4f 4c 20 20 20 04 04 30 30 30 03 99"), "");
  EXPECT_EQ(FrameUse::AskAgain, over.use) << "the overload the meter sent";
  EXPECT_EQ(kUndecodable, over.value) << "the overload the meter sent";
  EXPECT_EQ("AC ", over.Mode()) << "the overload the meter sent";
  EXPECT_EQ(" V ", over.Unit()) << "the overload the meter sent";
}

// HOLD, REL, MIN, MAX, the peaks, the range mode, the battery and voltage
// warnings and the bar graph change what the display shows, not how a reply
// reads.
TEST(Ut61ePlusReply, TheDisplaysMarkersChangeNothing) {
  const struct {
    const char* what;
    int bar;       // both bar graph bytes
    int flags14;   // ORed into bytes 14, 15 and 16
    int flags15;
    int flags16;
  } noises[] = {
      {"MAX, MIN, HOLD and REL", 0, 0x0F, 0, 0},
      {"manual range, battery, high voltage", 0, 0, 0x07, 0},
      {"peak max, peak min, bar graph minus", 0, 0, 0, 0x07},
      {"a bar graph", 0x09, 0, 0, 0},
      {"all of them", 0x05, 0x0F, 0x07, 0x07},
  };
  for (const auto& n : noises) {
    for (const ValueCase& c : ValueCases()) {
      std::string reply = c.frame;
      reply[12] = reply[13] = static_cast<char>(n.bar);
      reply[14] = static_cast<char>(reply[14] | n.flags14);
      reply[15] = static_cast<char>(reply[15] | n.flags15);
      reply[16] = static_cast<char>(reply[16] | n.flags16);
      ExpectReading(c, ReadUt61ePlusReply(Summed(reply), ""), std::string(c.what) + ", " + n.what);
    }
  }
}

// An overload is a whole reply of the meter that shows no number: its mode
// and unit are shown, and the meter is asked again, as a Metex meter's
// "OL" is.
TEST(Ut61ePlusReply, AnOverloadShowsModeAndUnitAndAsksAgain) {
  const struct {
    const char* what;
    std::string reply;
    const char* mode;
    std::string unit;
  } cases[] = {
      {"overload", R(0x02, '1', " .OL   "), "DC ", " V "},
      {"overload, point after", R(0x02, '1', "  OL.  "), "DC ", " V "},
      {"overload, point between", R(0x06, '6', "  O.L  "), "   ", "M" + ohm + " "},
      {"negative overload", R(0x02, '1', "-.OL   "), "DC ", " V "},
      {"overload in millivolts AC", R(0x01, '0', " .OL   "), "AC ", "mV "},
      {"overload of the AC/DC function's AC value", R(0x19, '2', " .OL   ", '0', '0', '8'), "AC ", " V "},
      {"overload of the DC amperes at 17h", R(0x17, '1', " .OL   "), "DC ", " A "},
      {"overload of the inrush current", R(0x1E, '1', "  OL.  "), "AC ", " A "},
  };
  for (const auto& c : cases) {
    const FrameReading r = ReadUt61ePlusReply(c.reply, "before");
    EXPECT_EQ(FrameUse::AskAgain, r.use) << c.what;
    EXPECT_EQ(kUndecodable, r.value) << c.what;
    EXPECT_EQ(c.mode, r.Mode()) << c.what;
    EXPECT_EQ(c.unit, r.Unit()) << c.what;
    EXPECT_EQ("before", r.raw) << c.what;
  }
}

TEST(Ut61ePlusReply, RefusesBrokenReplies) {
  const std::string good = R(0x02, '1', " 12.345");
  std::string badLow = good;
  badLow[18] = static_cast<char>(badLow[18] + 1);
  std::string badHigh = good;
  badHigh[17] = static_cast<char>(badHigh[17] ^ 0x01);
  std::string flippedByte = good;
  flippedByte[7] = '3';  // the sum stays the old one
  std::string shortReply = good.substr(0, 18);
  shortReply[2] = 0x0F;
  std::string longReply = good + '\0';
  longReply[2] = 0x11;
  std::string wrongHeader = good;
  wrongHeader[1] = static_cast<char>(0xCE);
  std::string badOverload = R(0x02, '1', " .OL   ");
  badOverload[18] = static_cast<char>(badOverload[18] ^ 0x01);
  const std::vector<RefusedCase> cases = {
      {"an overload with a wrong sum", badOverload, 0},
      {"an overload in a function the family lacks", R(0x1A, '0', " .OL   "), 0},
      {"a wrong sum, low byte", badLow, 0},
      {"a wrong sum, high byte", badHigh, 0},
      {"a byte changed under its sum", flippedByte, 0},
      {"one byte short, its length byte says so", Summed(shortReply), 0},
      {"one byte long, its length byte says so", Summed(longReply), 0},
      {"one byte short", good.substr(0, 18), 0},
      {"a wrong header", wrongHeader, 0},
      {"the reply to a button", Hex("ab cd 04 ff 00 02 7b"), 0},
      {"the request", kUt61ePlusRequest, 0},
      {"live-wire detection", R(0x13, '0', "       "), 0},
      {"no-contact voltage detection", R(0x14, '0', "     EF"), 0},
      {"function 1Ah", R(0x1A, '0', " 12.345"), 0},
      {"function 1Ch", R(0x1C, '0', " 12.345"), 0},
      {"function 1Fh", R(0x1F, '0', " 12.345"), 0},
      {"a range the AC amperes at 16h lack", R(0x16, '2', " 12.345"), 0},
      {"a range the DC amperes at 17h lack", R(0x17, '2', " 12.345"), 0},
      {"a range the AC+DC amperes at 1Bh lack", R(0x1B, '2', " 12.345"), 0},
      {"a range the AC+DC amperes at 1Dh lack", R(0x1D, '3', " 12.345"), 0},
      {"a range the inrush current lacks", R(0x1E, '2', " 12.345"), 0},
      {"function 7Fh", R(0x7F, '0', " 12.345"), 0},
      {"a range the DC volts lack", R(0x02, '4', " 12.345"), 0},
      {"a range the ohms lack", R(0x06, '7', " 12.345"), 0},
      {"a range the duty cycle lacks", R(0x05, '1', "   50.0"), 0},
      {"range 8", R(0x04, '8', " 12.345"), 0},
      {"a binary range", R(0x02, '\x01', " 12.345"), 0},
      {"a letter among the digits", R(0x02, '1', " 12a45 "), 0},
      {"two decimal points", R(0x02, '1', " 1.2.45"), 0},
      {"a blank among the digits", R(0x02, '1', " 12 345"), 0},
      {"a plus sign", R(0x02, '1', "+12.345"), 0},
      {"a minus sign after a blank", R(0x02, '1', " -12.34"), 0},
      {"a point without digits", R(0x02, '1', "     . "), 0},
      {"a blank display", R(0x02, '1', "       "), 0},
  };
  ExpectRefused(cases, ReadUt61ePlusReply);
}

TEST(Ut61ePlusFind, WhereAReplyStands) {
  const std::string reply = R(0x02, '1', " 12.345");
  const std::string ack = Hex("ab cd 04 ff 00 02 7b");
  std::string longHeader = "\xAB\xCD\x11";
  std::string shortHeader = "\xAB\xCD\x02";
  const struct {
    const char* what;
    std::string bytes;
    bool whole;
    std::size_t start;
    std::size_t length;
    bool begun;
    std::size_t missing;
  } cases[] = {
      {"nothing", "", false, 0, 0, false, 0},
      {"a whole reply", reply, true, 0, kUt61ePlusReplyLength, false, 0},
      {"bytes before the header", "\x01\x02\x30" + reply, true, 3, kUt61ePlusReplyLength, false, 0},
      {"two replies: the first", reply + reply, true, 0, kUt61ePlusReplyLength, false, 0},
      {"the reply to a button", ack, true, 0, 7, false, 0},
      {"the request, framed as the replies", kUt61ePlusRequest, true, 0, 6, false, 0},
      {"the first header byte alone", "\x30\xAB", false, 1, 0, true, 0},
      {"the header without its length", "\xAB\xCD", false, 0, 0, true, 0},
      {"the header and its length", "\xAB\xCD\x10", false, 0, 0, true, 16},
      {"the sum's last byte on the way", reply.substr(0, 18), false, 0, 0, true, 1},
      {"AB without CD is no header", "\xAB\x01" + reply, true, 2, kUt61ePlusReplyLength, false, 0},
      {"AB AB CD", "\xAB" + reply, true, 1, kUt61ePlusReplyLength, false, 0},
      {"a length beyond a reading's is no header", longHeader + reply, true, 3, kUt61ePlusReplyLength, false, 0},
      {"a length below the shortest is no header", shortHeader + reply, true, 3, kUt61ePlusReplyLength, false, 0},
      {"bytes without a header", "\x01\x02\x03\xCD", false, 4, 0, false, 0},
  };
  for (const auto& c : cases) {
    for (FrameSearchKind kind : {FrameSearchKind::First, FrameSearchKind::AfterUndecodable}) {
      const FrameSearch s = FindUt61ePlusReply(c.bytes, kind);
      EXPECT_EQ(c.whole, s.whole) << c.what;
      EXPECT_EQ(c.start, s.start) << c.what;
      EXPECT_EQ(c.length, s.length) << c.what;
      EXPECT_EQ(c.begun, s.begun) << c.what;
      EXPECT_EQ(c.missing, s.missing) << c.what;
    }
  }
}

// The values a stream gives, searched and read as the collection loop does.
std::vector<float> StreamValues(const std::string& stream) {
  return ::StreamValues(stream, FindUt61ePlusReply, ReadUt61ePlusReply);
}

TEST(Ut61ePlusFind, FindsTheRepliesOfAStreamAgainAfterABrokenOne) {
  const std::string one = R(0x02, '0', " 1.0000");
  const std::string two = R(0x02, '0', " 2.0000");
  const std::string three = R(0x02, '0', " 3.0000");
  std::string badSum = R(0x02, '0', " 9.0000");
  badSum[18] = static_cast<char>(badSum[18] ^ 0x40);
  const std::string over = R(0x02, '0', " .OL   ");
  const std::string ack = Hex("ab cd 04 ff 00 02 7b");
  const struct {
    const char* what;
    std::string stream;
    std::vector<float> values;
  } cases[] = {
      {"whole replies", one + two + three, {1, 2, 3}},
      {"bytes before the first header", std::string("\x00\x35\xAB\x10", 4) + one + two, {1, 2}},
      {"two replies joined", one + two, {1, 2}},
      {"a reply cut short before the next", one.substr(0, 10) + two + three, {2, 3}},
      {"a reply's head lost", one.substr(5) + two, {2}},
      {"a wrong sum between", one + badSum + two, {1, 2}},
      {"an overload between", one + over + over + two, {1, 2}},
      {"the reply to a button between", one + ack + two, {1, 2}},
      {"a header with a length beyond a reading's", std::string("\xAB\xCD\x40", 3) + one + two, {1, 2}},
      {"a reply not yet whole at the end", one + two.substr(0, 12), {1}},
  };
  for (const auto& c : cases) EXPECT_EQ(c.values, StreamValues(c.stream)) << c.what;
}

}  // namespace

namespace {

// The markers of replies the meter sent are the reading's flags; a range
// chosen by hand is no auto range.
TEST(Ut61ePlusReply, MarkersOfRepliesTheMeterSentAreFlags) {
  namespace f = meter_flag;
  const struct {
    const char* what;
    const char* hex;
    std::uint16_t flags;
    const char* digits;
  } cases[] = {
      {"AC volts, auto range", "ab cd 10 00 30 20 30 2e 30 36 30 33 00 01 30 30 30 03 90", f::kAutoRange, "0.0603"},
      {"AC volts held", "ab cd 10 00 30 20 30 2e 35 36 38 38 01 02 32 30 30 03 a6", f::kHold | f::kAutoRange, "0.5688"},
      {"manual range", "ab cd 10 00 30 20 30 2e 35 31 30 33 01 00 30 34 30 03 94", 0, "0.5103"},
      {"relative, manual range", "ab cd 10 00 30 2d 30 2e 35 34 30 39 00 09 31 34 30 03 b3", f::kRelative, "-0.5409"},
  };
  for (const auto& c : cases) {
    const FrameReading r = ReadUt61ePlusReply(Hex(c.hex), "");
    ASSERT_EQ(r.use, FrameUse::Value) << c.what;
    EXPECT_EQ(r.quantity.flags, c.flags) << c.what;
    EXPECT_EQ(r.quantity.digits, c.digits) << c.what;
  }
}

}  // namespace
