/*
 * Converts between UTF-8 and code page 437 through one set of tables, built on first use and only
 * read afterwards. Bytes index straight into glyph arrays, while code points go through a hash map
 * whose misses are reported as 0. Cp437 decodes and looks up one character at a time; Utf8Glyphs
 * joins strings prepared in advance.
 */
#include "text/text.h"

#include <iconv.h>

#include <array>
#include <mutex>
#include <unordered_map>

#include "text/utf8.h"

namespace {

// Glyphs of the control positions; iconv maps these bytes to control
// characters, but the PC shows them as symbols.
constexpr char32_t kControlGlyphs[32] = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022, 0x25D8, 0x25CB, 0x25D9,
    0x2642, 0x2640, 0x266A, 0x266B, 0x263C, 0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7,
    0x25AC, 0x21A8, 0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,
};
constexpr char32_t kDeleteGlyph = 0x2302;

struct Tables {
  std::array<char32_t, 256> glyph{};
  std::array<std::string, 256> glyphUtf8;
  std::unordered_map<char32_t, std::uint8_t> fromCodePoint;

  Tables() {
    for (int b = 0; b < 128; ++b) glyph[b] = static_cast<char32_t>(b);
    for (int b = 0; b < 32; ++b) glyph[b] = kControlGlyphs[b];
    glyph[127] = kDeleteGlyph;
    // The upper half as the C library knows code page 437.
    iconv_t cd = iconv_open("UTF-32LE", "CP437");
    for (int b = 128; b < 256; ++b) {
      char in = static_cast<char>(b);
      char out[8] = {};
      char* inp = &in;
      char* outp = out;
      std::size_t inLeft = 1, outLeft = sizeof out;
      char32_t cp = '?';
      // When iconv has no converter or rejects the byte, cp keeps '?', so the table entry is still
      // printable.
      if (cd != reinterpret_cast<iconv_t>(-1) && iconv(cd, &inp, &inLeft, &outp, &outLeft) != static_cast<std::size_t>(-1)) {
        // The top byte is widened to char32_t before its shift, which keeps it out of an int's
        // sign bit.
        cp = static_cast<unsigned char>(out[0]) | static_cast<unsigned char>(out[1]) << 8 |
             static_cast<unsigned char>(out[2]) << 16 | static_cast<char32_t>(static_cast<unsigned char>(out[3])) << 24;
      }
      glyph[b] = cp;
    }
    if (cd != reinterpret_cast<iconv_t>(-1)) iconv_close(cd);
    // Runs downwards so that the lowest byte wins a shared code point: if upper bytes fell back to
    // '?', that character still maps to 63.
    for (int b = 255; b >= 0; --b) {
      AppendUtf8(glyphUtf8[b], glyph[b]);
      // The symbols of bytes 0-31 and 127 stay out of the reverse map, so U+263A finds no byte
      // although byte 1 displays it.
      if (b >= 32 && b != 127) fromCodePoint[glyph[b]] = static_cast<std::uint8_t>(b);
    }
    // Typed control characters keep their codes (Enter, ESC, TAB, Backspace).
    for (int b = 0; b < 32; ++b) fromCodePoint[static_cast<char32_t>(b)] = static_cast<std::uint8_t>(b);
    fromCodePoint[127] = 127;
    // Common alternatives typed on today's keyboards.
    fromCodePoint[0x03BC] = 0xE6;  // Greek mu for the micro sign
    fromCodePoint[0x2126] = 0xEA;  // ohm sign
    fromCodePoint[0x1E9E] = 0xE1;  // capital sharp s
  }
};

const Tables& GetTables() {
  static const Tables tables;
  return tables;
}

}  // namespace

Text Cp437(std::string_view utf8) {
  Text out;
  out.reserve(utf8.size());
  for (std::size_t i = 0; i < utf8.size();) {
    if (static_cast<unsigned char>(utf8[i]) < 0x80) {
      out += utf8[i++];
      continue;
    }
    // DecodeUtf8 moves i past the character or broken run, so the loop advances even on bad input.
    // C3 A4 becomes U+00E4 and gives the single byte 0x84.
    std::uint8_t b = Cp437FromCodePoint(DecodeUtf8(utf8, i));
    out += static_cast<char>(b != 0 ? b : '?');
  }
  return out;
}

std::string Utf8Glyphs(std::string_view cp437) {
  std::string out;
  // The unsigned loop variable matters: a signed char would turn bytes from 128 up into negative
  // indexes.
  for (unsigned char c : cp437) out += GetTables().glyphUtf8[c];
  return out;
}

const std::string& GlyphUtf8(std::uint8_t byte) { return GetTables().glyphUtf8[byte]; }

char32_t GlyphCodePoint(std::uint8_t byte) { return GetTables().glyph[byte]; }

std::uint8_t Cp437FromCodePoint(char32_t codePoint) {
  const auto& map = GetTables().fromCodePoint;
  auto it = map.find(codePoint);
  return it == map.end() ? 0 : it->second;
}

Text UpperCase(std::string_view text) {
  Text out(text);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}
