// The civil calendar of the wall clock: the proleptic Gregorian calendar
// of <chrono>, for every place that moves a date and time on.
#pragma once

#include <cstdint>

#include "pc/host.h"

// The wall time `nanos` after `start` (before it when negative): seconds
// carried into minutes, hours, days, months and years, leap days
// included. A day of the month beyond the month's end counts on into the
// next month, as the calendar's own arithmetic does.
WallTime WallTimeAfter(const WallTime& start, std::int64_t nanos);
