#include "state/logger_state.h"

void StartUpValues(LoggerState& logger) {
  logger = LoggerState{};
  logger.stats.minAtTime = "--:--:--";
  logger.stats.maxAtTime = "--:--:--";
  logger.settings.intervalSeconds = 1;
  logger.settings.runSeconds = 60;
  logger.settings.yMax = 4.0f;
  logger.settings.yMin = 0.0f;
  logger.meter.deviceType = MeterType::Simulation;
}
