// This machine's clocks, for the hosts that run on it.
#pragma once

#include <cstdint>

#include "pc/host.h"

std::int64_t SystemMonotonicNanos();
WallTime SystemWallTime();  // local time
