// UTF-8: the encoding of the terminal, of the window's typed text and of the
// literals in the source files.
//
// Decoding accepts the well-formed sequences only: no overlong forms, no
// surrogates, nothing beyond U+10FFFF. Bytes that cannot become a character
// are reported as their maximal subpart, the longest start of a sequence
// that could have been one, so that a reader skips exactly that and reads on
// at the byte that broke it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

inline constexpr char32_t kReplacementCharacter = 0xFFFD;

// Appends the UTF-8 form of a code point; a value that is no character (a
// surrogate, beyond U+10FFFF) is appended as U+FFFD.
void AppendUtf8(std::string& out, char32_t codePoint);

// The first character of some bytes, as far as they go.
struct Utf8Character {
  enum class Status {
    Complete,    // codePoint, in `length` bytes
    Incomplete,  // all `length` bytes are a well-formed start; the rest is still to come
    Invalid,     // the first `length` bytes (at least one) never become a character
  };
  Status status = Status::Incomplete;
  std::size_t length = 0;
  char32_t codePoint = 0;
};

Utf8Character ReadUtf8(std::string_view bytes);

// The character at bytes[at], moving `at` past it (at < bytes.size()).
// Bytes that are no character, a start cut off by the end among them, give
// U+FFFD and are skipped as one.
char32_t DecodeUtf8(std::string_view bytes, std::size_t& at);
