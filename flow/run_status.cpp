#include "flow/run_status.h"

#include "pc/serial.h"
#include "state/logger_state.h"

void TellRunStatus(RunState state) {
  if (!SideChannelListening()) return;
  RunStatus status;
  status.state = state;
  status.dataFile = logger.files.dataFileName;
  status.title = logger.settings.title;
  status.intervalSeconds = logger.settings.intervalSeconds;
  status.runSeconds = logger.settings.runSeconds;
  const MeterType type = logger.meter.deviceType;
  status.meterType = type == MeterType::Back ? 0 : static_cast<int>(type);
  status.portDevice = ComDevicePath();
  NoteStatus(status);
}
