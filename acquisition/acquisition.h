// Meter acquisition: one reading per call from the source deviceType selects.
#pragma once

#include "state/logger_state.h"
#include "text/text.h"

// At most one new reading into `reading`; the key watch reads and writes
// keyText and ends the call on "J" while the quit question is asked
// (quitAsked). The simulation draws from the Y range of `settings`; a Metex
// meter's pacing takes the tick reference of `clock`.
void AcquireReading(MeterType deviceType, const RunSettings& settings, bool quitAsked, Reading& reading,
                    RunClock& clock, Text& keyText);

// The request of the meter's row, when it has one.
void SendMeterRequest(MeterType deviceType);
