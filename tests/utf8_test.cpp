// UTF-8 both ways: characters of every length at the edges of their ranges,
// every kind of ill-formed bytes with the part a reader skips over, starts
// cut off by the end, and code page 437 texts made from broken literals.
#include "text/utf8.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "text/text.h"

namespace {

using Status = Utf8Character::Status;

// Turns a status into a word so that a failed EXPECT_STREQ prints "invalid" rather than a bare
// number. The switch has no default, so a compiler that warns about unhandled enumerators can
// point here when a status is added.
const char* Name(Status status) {
  switch (status) {
    case Status::Complete: return "complete";
    case Status::Incomplete: return "incomplete";
    case Status::Invalid: return "invalid";
  }
  return "?";
}

// Status and length are checked together, because a reader needs both to go on. E2 82 followed by
// "(" is Invalid with length 2: the two bytes could have begun a character, and the next read
// starts at the "(". E0 9F BF gives length 1, since 9F cannot follow E0.
TEST(Utf8Test, ReadsTheFirstCharacterOrTellsWhyNot) {
  struct Case {
    const char* name;
    // A std::string carries its own size, which the NUL row needs: built from a plain literal, it
    // would end before the zero byte and test empty input instead.
    std::string bytes;
    Status status;
    // Bytes of the character if complete, bytes to skip if invalid, bytes present so far if
    // incomplete; 0 only for empty input.
    std::size_t length;
    char32_t codePoint;  // of a complete character
  };
  const Case cases[] = {
      {"ASCII", "A!", Status::Complete, 1, 'A'},
      {"NUL", std::string("\0x", 2), Status::Complete, 1, 0},
      {"two bytes, lowest", "\xC2\x80", Status::Complete, 2, 0x80},
      {"two bytes", "äx", Status::Complete, 2, 0xE4},
      {"two bytes, highest", "\xDF\xBF", Status::Complete, 2, 0x7FF},
      {"three bytes, lowest", "\xE0\xA0\x80", Status::Complete, 3, 0x800},
      {"three bytes", "€", Status::Complete, 3, 0x20AC},
      {"below the surrogates", "\xED\x9F\xBF", Status::Complete, 3, 0xD7FF},
      {"above the surrogates", "\xEE\x80\x80", Status::Complete, 3, 0xE000},
      {"three bytes, highest", "\xEF\xBF\xBF", Status::Complete, 3, 0xFFFF},
      {"four bytes, lowest", "\xF0\x90\x80\x80", Status::Complete, 4, 0x10000},
      {"four bytes", "\xF0\x9F\x98\x80", Status::Complete, 4, 0x1F600},
      {"four bytes, highest", "\xF4\x8F\xBF\xBF", Status::Complete, 4, 0x10FFFF},

      {"a continuation byte alone", "\x80"
                                    "A",
       Status::Invalid, 1, 0},
      {"overlong NUL", "\xC0\x80", Status::Invalid, 1, 0},
      {"overlong A", "\xC1\x81", Status::Invalid, 1, 0},
      {"overlong three bytes", "\xE0\x9F\xBF", Status::Invalid, 1, 0},
      {"surrogate", "\xED\xA0\x80", Status::Invalid, 1, 0},
      {"overlong four bytes", "\xF0\x8F\xBF\xBF", Status::Invalid, 1, 0},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", Status::Invalid, 1, 0},
      {"lead of nothing (F5)", "\xF5\x80\x80\x80", Status::Invalid, 1, 0},
      {"byte FF", "\xFF", Status::Invalid, 1, 0},
      {"ASCII for the second byte", "\xC3(", Status::Invalid, 1, 0},
      {"ASCII for the third byte", "\xE2\x82(", Status::Invalid, 2, 0},
      {"ASCII for the fourth byte", "\xF0\x9F\x98(", Status::Invalid, 3, 0},
      {"a new lead for the third byte", "\xE2\x82\xC3\xA4", Status::Invalid, 2, 0},

      {"nothing", "", Status::Incomplete, 0, 0},
      {"start of two bytes", "\xC3", Status::Incomplete, 1, 0},
      {"start of three bytes", "\xE2\x82", Status::Incomplete, 2, 0},
      {"start of four bytes", "\xF0\x9F\x98", Status::Incomplete, 3, 0},
      {"start of four bytes, lowest", "\xF0\x90", Status::Incomplete, 2, 0},
      // Starts that no further byte could complete are invalid at once.
      {"start of a surrogate", "\xED\xA0", Status::Invalid, 1, 0},
      {"start beyond U+10FFFF", "\xF4\x90", Status::Invalid, 1, 0},
  };
  for (const Case& c : cases) {
    const Utf8Character character = ReadUtf8(c.bytes);
    EXPECT_STREQ(Name(character.status), Name(c.status)) << c.name;
    EXPECT_EQ(character.length, c.length) << c.name;
    // The other rows hold 0 merely to fill the field, so a code point is compared only where one
    // was read.
    if (c.status == Status::Complete) {
      EXPECT_EQ(character.codePoint, c.codePoint) << c.name;
    }
  }
}

// Every character survives the way there and back, in the fewest bytes, and
// each of its shorter starts reads as one to be continued.
TEST(Utf8Test, EveryCharacterEncodesAndDecodesBack) {
  for (char32_t codePoint = 0; codePoint <= 0x10FFFF; ++codePoint) {
    // Surrogates D800 to DFFF are not characters. The jump comes before any use, so E000 itself is
    // still tested in this pass.
    if (codePoint == 0xD800) codePoint = 0xE000;
    const auto hex = static_cast<std::uint32_t>(codePoint);
    std::string bytes;
    AppendUtf8(bytes, codePoint);
    // Worked out from the range limits, independently of the encoder: 0x7FF takes 2 bytes, 0x800
    // takes 3.
    const std::size_t length = codePoint < 0x80 ? 1 : codePoint < 0x800 ? 2 : codePoint < 0x10000 ? 3 : 4;
    // ASSERT ends the test at the first failure; over a million characters could otherwise each
    // report one.
    ASSERT_EQ(bytes.size(), length) << std::hex << hex;
    const Utf8Character character = ReadUtf8(bytes);
    ASSERT_EQ(character.status, Status::Complete) << std::hex << hex;
    ASSERT_EQ(character.codePoint, codePoint);
    // Cuts start at 1 and stop short of the whole, so ASCII has none, while U+20AC (E2 82 AC) is
    // tried as E2 and as E2 82.
    for (std::size_t cut = 1; cut < length; ++cut) {
      const Utf8Character start = ReadUtf8(std::string_view(bytes).substr(0, cut));
      ASSERT_EQ(start.status, Status::Incomplete) << std::hex << hex << " cut at " << cut;
      ASSERT_EQ(start.length, cut);
    }
  }
}

TEST(Utf8Test, WhatIsNoCharacterEncodesAsTheReplacementCharacter) {
  // Both ends of the surrogate range, the first value past U+10FFFF and the largest 32-bit value;
  // each must give the three bytes of U+FFFD.
  for (char32_t codePoint : {char32_t{0xD800}, char32_t{0xDFFF}, char32_t{0x110000}, char32_t{0xFFFFFFFF}}) {
    std::string bytes;
    AppendUtf8(bytes, codePoint);
    EXPECT_EQ(bytes, "\xEF\xBF\xBD") << std::hex << static_cast<std::uint32_t>(codePoint);
  }
}

// In E2 82 "(" C3 A4 the first call yields U+FFFD and moves from 0 to 2, the next reads "(" at 2,
// and the last reads U+00E4 at 3 and ends at 5. C1 81 gives two replacements, because C1 is
// skipped alone and 81 is then a stray continuation byte.
TEST(Utf8Test, DecodingSkipsEachBrokenPieceAsOne) {
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<char32_t> codePoints;
  };
  const Case cases[] = {
      {"well-formed", "aä€", {'a', 0xE4, 0x20AC}},
      {"broken in the middle, read on at the breaking byte", "\xE2\x82(\xC3\xA4", {0xFFFD, '(', 0xE4}},
      {"stray continuation bytes, one each", "\x80\x80x", {0xFFFD, 0xFFFD, 'x'}},
      {"overlong form, byte by byte", "\xC1\x81", {0xFFFD, 0xFFFD}},
      {"cut off by the end", "x\xF0\x9F\x98", {'x', 0xFFFD}},
  };
  for (const Case& c : cases) {
    std::vector<char32_t> decoded;
    // The loop has no increment: DecodeUtf8 moves the position itself and must advance on every
    // call, even at a cut-off end, or this would never finish.
    for (std::size_t at = 0; at < c.bytes.size();) decoded.push_back(DecodeUtf8(c.bytes, at));
    EXPECT_EQ(decoded, c.codePoints) << c.name;
  }
}

// A question mark stands both for a well-formed character that the code page lacks, such as the
// euro sign, and for a broken piece, so the result does not tell the two apart.
TEST(Utf8Test, CodePage437TextOfBrokenBytesShowsAQuestionMarkForEachPiece) {
  const struct {
    const char* name;
    std::string utf8;
    // Expected bytes in code page 437. The literals are split after a hex escape because the
    // escape takes in every hex digit that follows: unsplit, the "f" after \x81 would become part
    // of the number.
    Text expected;
  } cases[] = {
      {"umlauts and micro", "Prüfung µA", "Pr\x81"
                                          "fung \xE6"
                                          "A"},
      {"control bytes stay", "\x1b\r\n", "\x1b\r\n"},
      {"no code page form", "5 €", "5 ?"},
      {"broken second byte", "\xC3(", "?("},
      {"cut off by the end", "A\xE2\x82", "A?"},
      {"overlong A", "\xC1\x81", "??"},
  };
  for (const auto& c : cases) EXPECT_EQ(Cp437(c.utf8), c.expected) << c.name;
}

}  // namespace
