// Display frames of any content decode to a value or the sentinel, and to
// three-character mode and unit texts. The frame search over any bytes
// stays inside them, says how many bytes a frame begun still lacks, and
// after an undecodable frame finds the frame the assembler finds.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "acquisition/lcd_decode.h"

namespace {

void CheckSearch(std::string_view bytes, FrameSearchKind kind) {
  const FrameSearch search = FindLcdFrame(bytes, kind);
  if (search.start > bytes.size()) __builtin_trap();
  if (search.whole) {
    if (search.begun || search.length != kLcdFrameLength || search.start + search.length > bytes.size())
      __builtin_trap();
    const FrameReading reading = ReadLcdFrame(bytes.substr(search.start, search.length), "");
    if ((reading.use == FrameUse::Value) != (reading.value != kUndecodable)) __builtin_trap();
  } else if (search.begun) {
    if (search.missing == 0 || search.missing != kLcdFrameLength - (bytes.size() - search.start)) __builtin_trap();
  } else if (search.start != bytes.size()) {
    __builtin_trap();  // bytes left that begin nothing
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  CheckSearch(bytes, FrameSearchKind::First);
  CheckSearch(bytes, FrameSearchKind::AfterUndecodable);
  LcdFrameAssembler assembler;
  std::size_t completedAt = size;
  for (std::size_t i = 0; i < size && completedAt == size; ++i)
    if (assembler.Feed(data[i])) completedAt = i;
  const FrameSearch checked = FindLcdFrame(bytes, FrameSearchKind::AfterUndecodable);
  if (checked.whole != (completedAt < size)) __builtin_trap();
  if (checked.whole && checked.start + kLcdFrameLength != completedAt + 1) __builtin_trap();

  if (size < 14) return 0;
  LcdFrame frame{};
  for (int i = 1; i <= 14; ++i) frame[i] = data[i - 1];
  float value = DecodeLcdValue(frame);
  if (std::isnan(value) || std::fabs(value) > 9999.0f) __builtin_trap();
  if (LcdModeText(frame).size() != 3 || LcdUnitText(frame).size() != 3) __builtin_trap();
  for (int i = 0; i + 1 < static_cast<int>(size); i += 2) {
    int digit = DecodeDigit(data[i], data[i + 1]);
    if (digit < -1 || digit > 9) __builtin_trap();
  }
  return 0;
}
