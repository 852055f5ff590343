/*
 * Turns typed lines into numbers and holds them to the limits of the header, giving an empty
 * optional for a refusal. Two local parsers do the reading: one rounds to whole numbers for run
 * time and interval, the other reads decimals for the Y range. The Y minimum has to be known
 * before the maximum is checked, and the run time in seconds before the interval is. No state is
 * kept between calls.
 */
#include "setup/answer_checks.h"

#include <cmath>

#include "pc/console.h"
#include "setup/setup.h"
#include "text/format.h"
#include "text/number_input.h"

namespace {

// A typed number rounded to a whole number, halves to the even neighbour;
// nothing when it does not fit a long.
std::optional<std::int32_t> WholeNumber(const Text& line) {
  // Rounding comes before the range checks of the callers: "2.5" gives 2, "3.5" gives 4, and a run
  // time of "0.5" becomes 0 and is refused.
  bool overflow = false;
  const double value = RoundHalfEven(TextToNumber(line, &overflow));
  // Written as a negated range test so that NaN, which fails every comparison, is refused before
  // the cast.
  if (overflow || !(value >= INT32_MIN && value <= INT32_MAX)) return std::nullopt;
  return static_cast<std::int32_t>(value);
}

// The result always holds a value, which is why the callers dereference it unchecked and test only
// for finiteness and range.
std::optional<float> Decimal(const Text& line) {
  Text text = line;
  float value = 0;
  ParseDecimal(text, value);
  return value;
}

// A number as the refusals name it, without the blanks around it.
template <typename Value>
std::string Number(Value value) {
  const Text text = PlainNumberText(value);
  const auto first = text.find_first_not_of(' ');
  return first == Text::npos ? text : text.substr(first, text.find_last_not_of(' ') - first + 1);
}

}  // namespace

std::optional<std::int32_t> RunTimeAnswer(const Text& line) {
  const auto minutes = WholeNumber(line.empty() ? Text("1") : line);
  if (!minutes || *minutes < 1 || *minutes > kMaxRunMinutes) return std::nullopt;
  return minutes;
}

std::optional<float> YMinAnswer(const Text& line) {
  const auto value = Decimal(line);
  if (!std::isfinite(*value) || *value > kMaxYMin) return std::nullopt;
  return value;
}

std::optional<float> YMaxAnswer(const Text& line, float yMin) {
  const auto value = Decimal(line.empty() ? Text("20") : line);
  if (!std::isfinite(*value) || *value <= yMin || *value > kMaxYMax) return std::nullopt;
  return value;
}

std::optional<std::int32_t> IntervalNumber(const Text& line) { return WholeNumber(line); }

bool IntervalFits(std::int32_t interval, std::int32_t runSeconds) {
  return interval >= 0 && interval <= kMaxInterval && interval <= runSeconds;
}

// Division rounded up: 600 seconds give 599 / 600 + 1 = 1, 601 give 2.
std::int32_t AutomaticInterval(std::int32_t runSeconds) { return (runSeconds - 1) / kMaxSamples + 1; }

std::string RunTimeLimit() { return "the run time is 1 to " + Number(kMaxRunMinutes) + " minutes"; }
std::string YMinLimit() { return "the Y minimum is a number up to " + Number(kMaxYMin); }
std::string YMaxLimit() { return "the Y maximum is a number up to " + Number(kMaxYMax); }
std::string YMaxAboveLimit(float yMin) { return "the Y maximum is above the Y minimum " + Number(yMin); }
std::string IntervalLimit() {
  return "the interval is 0 to " + Number(kMaxInterval) + " seconds (0 or empty: automatic)";
}
std::string IntervalRunTimeLimit(std::int32_t runSeconds) {
  return "the interval is at most the run time, " + Number(runSeconds) + " seconds";
}

bool IsDialogKey(const Text& line) {
  const Text upper = UpperCase(line);
  return upper == "E" || upper == "Z";
}

bool LineInputTakes(const Text& line) {
  if (line.size() > kLineInputLimit) return false;
  // The cast keeps code page 437 characters above 127 from turning negative where char is signed.
  for (const char ch : line)
    if (!IsLineCharacter(static_cast<std::uint8_t>(ch))) return false;
  return true;
}
