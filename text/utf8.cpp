#include "text/utf8.h"

namespace {

// The sequences a lead byte begins: their length, the bits of the lead that
// belong to the code point, and the range of the second byte (which rules
// out the overlong forms, the surrogates and what lies beyond U+10FFFF).
struct Lead {
  unsigned char first, last;
  std::size_t length;
  unsigned char bits;
  unsigned char secondLow, secondHigh;
};
constexpr Lead kLeads[] = {
    {0xC2, 0xDF, 2, 0x1F, 0x80, 0xBF},
    {0xE0, 0xE0, 3, 0x0F, 0xA0, 0xBF},
    {0xE1, 0xEC, 3, 0x0F, 0x80, 0xBF},
    {0xED, 0xED, 3, 0x0F, 0x80, 0x9F},
    {0xEE, 0xEF, 3, 0x0F, 0x80, 0xBF},
    {0xF0, 0xF0, 4, 0x07, 0x90, 0xBF},
    {0xF1, 0xF3, 4, 0x07, 0x80, 0xBF},
    {0xF4, 0xF4, 4, 0x07, 0x80, 0x8F},
};

}  // namespace

void AppendUtf8(std::string& out, char32_t codePoint) {
  if ((codePoint >= 0xD800 && codePoint <= 0xDFFF) || codePoint > 0x10FFFF) codePoint = kReplacementCharacter;
  auto put = [&out](char32_t bits) { out += static_cast<char>(bits); };
  if (codePoint < 0x80) {
    put(codePoint);
  } else if (codePoint < 0x800) {
    put(0xC0 | (codePoint >> 6));
    put(0x80 | (codePoint & 0x3F));
  } else if (codePoint < 0x10000) {
    put(0xE0 | (codePoint >> 12));
    put(0x80 | ((codePoint >> 6) & 0x3F));
    put(0x80 | (codePoint & 0x3F));
  } else {
    put(0xF0 | (codePoint >> 18));
    put(0x80 | ((codePoint >> 12) & 0x3F));
    put(0x80 | ((codePoint >> 6) & 0x3F));
    put(0x80 | (codePoint & 0x3F));
  }
}

Utf8Character ReadUtf8(std::string_view bytes) {
  using Status = Utf8Character::Status;
  if (bytes.empty()) return {Status::Incomplete, 0, 0};
  const auto leadByte = static_cast<unsigned char>(bytes[0]);
  if (leadByte < 0x80) return {Status::Complete, 1, leadByte};
  const Lead* lead = nullptr;
  for (const Lead& candidate : kLeads) {
    if (leadByte >= candidate.first && leadByte <= candidate.last) lead = &candidate;
  }
  if (lead == nullptr) return {Status::Invalid, 1, 0};  // a continuation byte, or a lead no character has
  char32_t codePoint = leadByte & lead->bits;
  for (std::size_t k = 1; k < lead->length; ++k) {
    if (k >= bytes.size()) return {Status::Incomplete, k, 0};
    const auto next = static_cast<unsigned char>(bytes[k]);
    const unsigned char low = k == 1 ? lead->secondLow : 0x80, high = k == 1 ? lead->secondHigh : 0xBF;
    if (next < low || next > high) return {Status::Invalid, k, 0};
    codePoint = (codePoint << 6) | (next & 0x3F);
  }
  return {Status::Complete, lead->length, codePoint};
}

char32_t DecodeUtf8(std::string_view bytes, std::size_t& at) {
  const Utf8Character character = ReadUtf8(bytes.substr(at));
  at += character.length;
  return character.status == Utf8Character::Status::Complete ? character.codePoint : kReplacementCharacter;
}
