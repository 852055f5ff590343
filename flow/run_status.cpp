#include "flow/run_status.h"

#include <string>

#include "acquisition/meter_table.h"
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
  if (const MeterModel* model = FindMeterModel(meter.deviceType); model != nullptr) {
    status.meterKey = model->key;
    status.meterName = model->publishName;
    if (!UsesPort(meter.deviceType))
      status.meterSlot = "sim";
    else if (meter.chosenPort > 0)
      status.meterSlot = "com" + std::to_string(meter.chosenPort);
  }
  status.portDevice = ComDevicePath();
  NoteStatus(status);
}
