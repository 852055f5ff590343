#include "flow/run_status.h"

#include "pc/serial.h"

void TellRunStatus(RunState state, const MeterSetup& meter, const RunSettings& settings,
                   const RecordingFiles& files) {
  if (!SideChannelListening()) return;
  RunStatus status;
  status.state = state;
  status.dataFile = files.dataFileName;
  status.title = settings.title;
  status.intervalSeconds = settings.intervalSeconds;
  status.runSeconds = settings.runSeconds;
  status.meterType = meter.deviceType == MeterType::Back ? 0 : static_cast<int>(meter.deviceType);
  status.portDevice = ComDevicePath();
  NoteStatus(status);
}
