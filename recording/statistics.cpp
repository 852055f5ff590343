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
  if (logger.timeBase == "U") {
    atTime = logger.clockText;
    atDate = DateText();
  } else {
    atTime = logger.elapsedText;
  }
  atSeconds = logger.elapsedSeconds;
}

}  // namespace

void UpdateStatistics() {
  const float value = logger.currentValue;
  // The first sample replaces the start values 0 of both extremes.
  if (logger.sampleCount == 0) {
    logger.minValue = value;
    logger.maxValue = value;
    StampExtreme(logger.minAtTime, logger.minAtDate, logger.minAtSeconds);
    StampExtreme(logger.maxAtTime, logger.maxAtDate, logger.maxAtSeconds);
  }
  // Strict comparisons: an equal later value keeps the first occurrence.
  if (value < logger.minValue) {
    logger.minValue = value;
    StampExtreme(logger.minAtTime, logger.minAtDate, logger.minAtSeconds);
  }
  if (value > logger.maxValue) {
    logger.maxValue = value;
    StampExtreme(logger.maxAtTime, logger.maxAtDate, logger.maxAtSeconds);
  }
  // The sum is kept in single precision, rounded after every addition.
  logger.sumValues = logger.sumValues + value;
  double count = static_cast<double>(logger.sampleCount) + 1.0;
  logger.meanValue = static_cast<float>(static_cast<double>(logger.sumValues) / count);
}
