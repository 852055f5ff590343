// This machine's clocks, for the hosts that run on it.
#pragma once

#include <cstdint>

#include "platform/host.h"

std::int64_t SystemMonotonicNanos();
WallTime SystemWallTime();  // local time
