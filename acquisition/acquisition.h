// Meter acquisition: one reading per call from the meter deviceType names.
#pragma once

#include <functional>

#include "state/logger_state.h"
#include "text/text.h"

// At most one new reading: its value, mode and unit texts into `reading`
// (whose previousRaw a Metex meter's short reply stands for), keys watched
// in `keyText`. The simulation takes its values from the Y range of
// `settings`; with `quitAsked` (the quit question is shown) a "J" ends the
// call at once. A meter's pacing between reply and request takes the tick
// reference of `clock`. A call that waits for a meter goes on through new
// seconds (a silent meter holds it for its whole timeout, up to two of
// them); `newSecond`, when given, is called each time a new tick second
// began while the call waits, before it sleeps again, so that the caller can
// keep what its screen shows second by second.
void AcquireReading(MeterType deviceType, const RunSettings& settings, bool quitAsked, Reading& reading,
                    RunClock& clock, Text& keyText, const std::function<void()>& newSecond = {});

// The key watch's rule for the key an acquisition finds in keyText (upper-
// cased): Enter, ESC, Z and E stay for the caller; J ends the call while
// the quit question is asked; any other key (none too) gives way to the next
// key read.
enum class KeyWatchRule { KeepForCaller, EndCall, ReadNext };
KeyWatchRule KeyWatchFor(const Text& key, bool quitAsked);

// Asks the meter for a reading; nothing for a meter that sends unasked or
// for the simulation.
void SendMeterRequest(MeterType deviceType);
// The request that follows the opening of the port: the meter's own, or the
// first request its row names. What the family kept of a meter before is
// forgotten: the meter on the port is one of which nothing is known.
void SendFirstRequest(MeterType deviceType, Reading& reading);
