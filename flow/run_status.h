// Where the run stands, told to the host's side channel.
#pragma once

#include "pc/side_channel.h"

void TellRunStatus(RunState state);
