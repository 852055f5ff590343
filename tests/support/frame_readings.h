// Tables of frames and what a family's parse makes of them: the readings
// they give, to the bit (a zero's sign too) with the mode and the
// three-character unit, or their refusal; the previous frame is handed back
// either way.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "acquisition/meter_frames.h"

struct ValueCase {
  const char* what;
  std::string frame;
  float value;
  const char* mode;
  std::string unit;  // code page 437
};

inline void ExpectReading(const ValueCase& c, const FrameReading& r, const std::string& what) {
  ASSERT_EQ(FrameUse::Value, r.use) << what;
  EXPECT_EQ(c.value, r.value) << what;
  EXPECT_EQ(std::signbit(c.value), std::signbit(r.value)) << what << ": sign of zero";
  EXPECT_EQ(c.mode, r.Mode()) << what;
  EXPECT_EQ(c.unit, r.Unit()) << what;
  EXPECT_EQ(3u, r.Unit().size()) << what;
}

inline void ExpectReadings(const std::vector<ValueCase>& cases, ParseFrame parse) {
  for (const ValueCase& c : cases) {
    const FrameReading r = parse(c.frame, "before");
    ExpectReading(c, r, c.what);
    EXPECT_EQ("before", r.raw) << c.what << ": the previous frame is given back";
  }
}

// A frame the parse refuses; value 0, or kUndecodable for a display that
// shows no number (an overload), as with the LCD family.
struct RefusedCase {
  const char* what;
  std::string frame;
  float value;
};

inline void ExpectRefused(const std::vector<RefusedCase>& cases, ParseFrame parse) {
  for (const RefusedCase& c : cases) {
    const FrameReading r = parse(c.frame, "before");
    EXPECT_EQ(FrameUse::Undecodable, r.use) << c.what;
    EXPECT_EQ(c.value, r.value) << c.what;
    EXPECT_EQ("before", r.raw) << c.what;
  }
}

// A recogniser's answer for some bytes: where the frame starts, whether it
// is whole (and its length) or begun. Checked for both kinds of search.
struct SearchCase {
  const char* what;
  std::string bytes;
  std::size_t start;
  bool whole;
  std::size_t length;
  bool begun;
};

inline void ExpectSearches(const std::vector<SearchCase>& cases, FindFrame find) {
  for (const SearchCase& c : cases) {
    for (FrameSearchKind kind : {FrameSearchKind::First, FrameSearchKind::AfterUndecodable}) {
      const FrameSearch s = find(c.bytes, kind);
      EXPECT_EQ(c.start, s.start) << c.what;
      EXPECT_EQ(c.whole, s.whole) << c.what;
      if (c.whole) {
        EXPECT_EQ(c.length, s.length) << c.what;
      }
      EXPECT_EQ(c.begun, s.begun) << c.what;
    }
  }
}
