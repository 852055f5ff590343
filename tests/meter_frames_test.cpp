// The rows of the meter table and their pure functions: where a recogniser
// finds a frame (or what it still waits for) in the bytes received so far,
// what a parse makes of a whole frame, and each port meter's row reading
// its own meter's bytes.
#include "acquisition/meter_table.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/meter_encoding.h"

namespace {

std::string LcdBytes(double value, std::size_t first = 0, std::size_t count = 14) {
  const meter::LcdFrameBytes frame = meter::EncodeLcdFrame(meter::LcdDisplayFor(value));
  return std::string(frame.begin() + static_cast<long>(first), frame.begin() + static_cast<long>(first + count));
}

struct SearchCase {
  const char* what;
  FrameSearchKind kind;
  std::string bytes;
  std::size_t start;
  bool whole;
  bool begun;
  std::size_t missing;
};

// A whole frame's length is that of the family's frames, or of everything
// collected up to the end of a reply of no fixed length.
void ExpectSearch(FindFrame find, const SearchCase& c, std::size_t wholeLength) {
  const FrameSearch search = find(c.bytes, c.kind);
  EXPECT_EQ(search.start, c.start) << c.what;
  EXPECT_EQ(search.whole, c.whole) << c.what;
  EXPECT_EQ(search.length, c.whole ? wholeLength : 0) << c.what;
  EXPECT_EQ(search.begun, c.begun) << c.what;
  EXPECT_EQ(search.missing, c.missing) << c.what;
}

TEST(FindLcdFrame, Table) {
  constexpr FrameSearchKind kFirst = FrameSearchKind::First;
  constexpr FrameSearchKind kAfter = FrameSearchKind::AfterUndecodable;
  const std::string strays("\x37\x00\xF1", 3);
  const SearchCase cases[] = {
      {"nothing received", kFirst, "", 0, false, false, 0},
      {"bytes without index 1 begin no frame", kFirst, strays, 3, false, false, 0},
      {"a frame start waits for 13 more bytes", kFirst, LcdBytes(1, 0, 1), 0, false, true, 13},
      {"strays before a begun frame are left behind", kFirst, strays + LcdBytes(1, 0, 5), 3, false, true, 9},
      {"a whole frame", kFirst, LcdBytes(2.5), 0, true, false, 0},
      // The first frame of a call: the 13 bytes after the start go unchecked.
      {"first search: a torn frame's start takes the next frame's bytes", kFirst, LcdBytes(1, 0, 4) + LcdBytes(2),
       0, true, false, 0},
      {"first search: a second start byte inside the frame is taken as data", kFirst,
       LcdBytes(1, 0, 1) + LcdBytes(1, 0, 13), 0, true, false, 0},
      // After an undecodable frame every index is checked.
      {"checked: a torn frame is left for the next start", kAfter, LcdBytes(1, 0, 4) + LcdBytes(2), 4, true, false, 0},
      {"checked: a frame begun from its start, the rest missing", kAfter, LcdBytes(1, 1, 5) + LcdBytes(2, 0, 6), 5,
       false, true, 8},
      {"checked: a byte out of order begins nothing", kAfter, LcdBytes(1, 0, 3) + LcdBytes(1, 5, 1), 4, false, false,
       0},
      {"checked: the rejected frame's own bytes begin nothing", kAfter, LcdBytes(1, 1, 13), 13, false, false, 0},
  };
  for (const SearchCase& c : cases) ExpectSearch(FindLcdFrame, c, 14);
}

TEST(FindMetexReply, Table) {
  constexpr FrameSearchKind kFirst = FrameSearchKind::First;
  const SearchCase cases[] = {
      {"nothing received", kFirst, "", 0, false, false, 0},
      {"a reply begun: its length is not known", kFirst, "DC  1.2", 0, false, true, 0},
      {"whole at the carriage return, the bytes before belong to it", kFirst, "xyzDC  1.500  mV\r", 0, true, false, 0},
  };
  for (const SearchCase& c : cases) ExpectSearch(FindMetexReply, c, c.bytes.size());
  EXPECT_EQ(FindMetexReply("ab\rDC  1.000   V\r", kFirst).length, 3u) << "the first carriage return ends it";
}

TEST(ReadMetexReply, TheReplyCaseDecidesHowTheCollectionGoesOn) {
  const struct {
    const char* reply;
    FrameUse use;
  } cases[] = {
      {"DC  1.500   V\r", FrameUse::Value},
      {"    1.000   V\r", FrameUse::NoValue},
      {"DC   OL     V\r", FrameUse::AskAgain},
  };
  for (const auto& c : cases) {
    const FrameReading reading = ReadMetexReply(c.reply, "");
    EXPECT_EQ(reading.use, c.use) << c.reply;
    EXPECT_EQ(reading.raw, c.reply) << c.reply;
  }
  const FrameReading repeated = ReadMetexReply("1.2 V\r", "DC -2.000   V\r");
  EXPECT_EQ(repeated.use, FrameUse::Value) << "a short reply stands for the previous one";
  EXPECT_EQ(repeated.value, -2.0f);
  EXPECT_EQ(repeated.raw, "DC -2.000   V\r");
}

TEST(ReadLcdFrame, AFrameWithoutANumberGivesNothing) {
  meter::LcdDisplay blank = meter::LcdDisplayFor(1);
  blank.keys[2] = meter::kLcdBlankKey;
  const meter::LcdFrameBytes bytes = meter::EncodeLcdFrame(blank);
  const FrameReading reading = ReadLcdFrame(std::string(bytes.begin(), bytes.end()), "kept");
  EXPECT_EQ(reading.use, FrameUse::Undecodable);
  EXPECT_EQ(reading.quantity.quantity, Quantity::None);
  EXPECT_EQ(reading.raw, "kept") << "display frames leave the previous reply alone";
}

// Each port meter's row finds and parses what its meter sends: a row wired
// to another family's functions reads nothing here.
TEST(MeterTable, EachRowReadsItsOwnMetersBytes) {
  const struct {
    char key;
    std::string stream;
    float value;
    const char* mode;
    const char* unit;
  } cases[] = {
      {'1', "DC  1.500   V\r", 1.5f, "DC ", "  V"},
      {'2', "AC  0.250  mA\r", 0.25f, "AC ", " mA"},
      {'3', "DC -3.000   V\r", -3.0f, "DC ", "  V"},
      {'4', "\x37" + LcdBytes(2.25), 2.25f, "DC ", " V "},
  };
  for (const auto& c : cases) {
    const MeterModel* model = MeterForKey(c.key);
    ASSERT_NE(model, nullptr) << c.key;
    ASSERT_TRUE(UsesPort(TypeOf(*model))) << c.key;
    const FrameSearch search = model->findFrame(c.stream, FrameSearchKind::First);
    ASSERT_TRUE(search.whole) << c.key;
    const FrameReading reading =
        model->parseFrame(std::string_view(c.stream).substr(search.start, search.length), "");
    EXPECT_EQ(reading.use, FrameUse::Value) << c.key;
    EXPECT_EQ(reading.value, c.value) << c.key;
    EXPECT_EQ(reading.Mode(), c.mode) << c.key;
    EXPECT_EQ(reading.Unit(), c.unit) << c.key;
  }
  EXPECT_FALSE(UsesPort(TypeOf(*MeterForKey('9')))) << "the simulation has no port";
}

}  // namespace
