// Running minimum, maximum and mean of the recorded samples, with the time
// (and in clock mode the date) at which each extreme first occurred.
#include "acquisition/time_base.h"
#include "state/logger_state.h"
#include "recording/recording.h"

namespace {

// Takes the moment of the current sample for an extreme: time of day and
// date in clock mode, elapsed time since the start in run-time mode (the
// date stays empty there), and the elapsed seconds in both.
void StampExtreme(Text& atTime, Text& atDate, std::int32_t& atSeconds) {
  if (logger.settings.timeBase == "U") {
    atTime = logger.clock.clockText;
    atDate = DateText();
  } else {
    atTime = logger.clock.elapsedText;
  }
  atSeconds = logger.clock.elapsedSeconds;
}

}  // namespace

void UpdateStatistics() {
  const float value = logger.reading.currentValue;
  // The first sample replaces the start values 0 of both extremes.
  if (logger.progress.sampleCount == 0) {
    logger.stats.minValue = value;
    logger.stats.maxValue = value;
    StampExtreme(logger.stats.minAtTime, logger.stats.minAtDate, logger.stats.minAtSeconds);
    StampExtreme(logger.stats.maxAtTime, logger.stats.maxAtDate, logger.stats.maxAtSeconds);
  }
  // Strict comparisons: an equal later value keeps the first occurrence.
  if (value < logger.stats.minValue) {
    logger.stats.minValue = value;
    StampExtreme(logger.stats.minAtTime, logger.stats.minAtDate, logger.stats.minAtSeconds);
  }
  if (value > logger.stats.maxValue) {
    logger.stats.maxValue = value;
    StampExtreme(logger.stats.maxAtTime, logger.stats.maxAtDate, logger.stats.maxAtSeconds);
  }
  // The sum is kept in single precision, rounded after every addition.
  logger.stats.sumValues = logger.stats.sumValues + value;
  double count = static_cast<double>(logger.progress.sampleCount) + 1.0;
  logger.stats.meanValue = static_cast<float>(static_cast<double>(logger.stats.sumValues) / count);
}
