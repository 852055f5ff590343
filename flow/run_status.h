// Where the run stands, told to the host's side channel.
#pragma once

#include "pc/side_channel.h"
#include "state/logger_state.h"

void TellRunStatus(RunState state, const MeterSetup& meter, const RunSettings& settings,
                   const RecordingFiles& files);
