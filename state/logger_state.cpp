#include "state/logger_state.h"

LoggerState logger;

void StartUpValues() {
  logger = LoggerState{};
  logger.minAtTime = "--:--:--";
  logger.maxAtTime = "--:--:--";
  logger.intervalSeconds = 1;
  logger.runSeconds = 60;
  logger.yMax = 4.0f;
  logger.yMin = 0.0f;
  logger.deviceType = 9;
}
