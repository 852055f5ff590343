// Texts of the program: byte strings in code page 437.
//
// Every text the program shows or writes is a Text. Source files spell
// their literals in UTF-8 for reading; Cp437() turns them into the bytes the
// program works with. Conversion back to UTF-8 happens only where a host
// meets the terminal or the window.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

using Text = std::string;

// UTF-8 literal -> code page 437. Characters without a code page 437 form
// become '?', and so does each run of bytes that is no UTF-8 (utf8.h). Hot
// code keeps the result in a static const local.
Text Cp437(std::string_view utf8);

// Code page 437 -> UTF-8 for display. Bytes 0-31 and 127 become their
// code page 437 glyphs (☺, ♪, ⌂ ...), never control characters.
std::string Utf8Glyphs(std::string_view cp437);

// UTF-8 of the glyph of one code page 437 byte (see Utf8Glyphs).
const std::string& GlyphUtf8(std::uint8_t byte);

// Unicode code point of the glyph of one code page 437 byte.
char32_t GlyphCodePoint(std::uint8_t byte);

// Code page 437 byte for a Unicode code point typed by the user; 0 when the
// code page has no such character.
std::uint8_t Cp437FromCodePoint(char32_t codePoint);

// Upper-cases a to z only; every other byte stays.
Text UpperCase(std::string_view text);
