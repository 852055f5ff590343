// Display frames of any content decode to a value or the sentinel, and to
// three-character mode and unit texts.
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "acquisition/lcd_decode.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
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
