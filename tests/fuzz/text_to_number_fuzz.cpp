// Text to number on any bytes: no crash, no undefined behaviour, and the
// number texts of what comes out stay within their form.
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "text/format.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Text text(reinterpret_cast<const char*>(data), size);
  bool overflow = false;
  double value = TextToNumber(text, &overflow);
  if (!overflow && std::isfinite(value)) {
    float single = static_cast<float>(value);
    if (std::isfinite(single)) {
      Text number = NumberText(single);
      if (number.empty() || (number[0] != ' ' && number[0] != '-')) __builtin_trap();
      FormatTemplate("####.###", {single});
      FormatTemplate("#.###", {single});
    }
    double rounded = RoundHalfEven(value);
    if (std::fabs(rounded) < 2147483647.0) NumberText(static_cast<std::int32_t>(rounded));
  }
  return 0;
}
