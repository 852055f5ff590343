// Running minimum, maximum and mean of the recorded samples, with the time
// (and in clock mode the date) at which each extreme first occurred.
#include "time/time_base.h"
#include "state/logger_state.h"
#include "recording/recording.h"

namespace {

// Takes the moment of the current sample for an extreme: time of day and
// date in clock mode, elapsed time since the start in run-time mode (the
// date stays empty there), and the elapsed seconds in both.
void StampExtreme(const RunSettings& settings, const RunClock& clock, Text& atTime, Text& atDate,
                  std::int32_t& atSeconds) {
  if (settings.timeBase == TimeBase::ClockTime) {
    atTime = clock.clockText;
    atDate = DateText();
  } else {
    atTime = clock.elapsedText;
  }
  atSeconds = clock.elapsedSeconds;
}

}  // namespace

void UpdateStatistics(Statistics& stats, float value, std::int32_t sampleCount, const RunSettings& settings,
                      const RunClock& clock) {
  // The first sample replaces the start values 0 of both extremes.
  if (sampleCount == 0) {
    stats.minValue = value;
    stats.maxValue = value;
    StampExtreme(settings, clock, stats.minAtTime, stats.minAtDate, stats.minAtSeconds);
    StampExtreme(settings, clock, stats.maxAtTime, stats.maxAtDate, stats.maxAtSeconds);
  }
  // Strict comparisons: an equal later value keeps the first occurrence.
  if (value < stats.minValue) {
    stats.minValue = value;
    StampExtreme(settings, clock, stats.minAtTime, stats.minAtDate, stats.minAtSeconds);
  }
  if (value > stats.maxValue) {
    stats.maxValue = value;
    StampExtreme(settings, clock, stats.maxAtTime, stats.maxAtDate, stats.maxAtSeconds);
  }
  // The sum is kept in single precision, rounded after every addition.
  stats.sumValues = stats.sumValues + value;
  double count = static_cast<double>(sampleCount) + 1.0;
  stats.meanValue = static_cast<float>(static_cast<double>(stats.sumValues) / count);
}
