// The replies of the bench meters that speak SCPI: the standard command
// set (Keysight 34401A/3446xA/34470A, Rigol, Siglent, GW Instek, Keithley),
// which is asked "CONF?" for its function and "READ?" for a reading, and
// Owon's flat set (XDM1041/1241/2041), asked "FUNC1?" and "MEAS1?". A reply
// is a line ending in LF (CR LF taken too). Pure functions of the bytes and
// of the meter's memory in `Reading`.
#pragma once

#include <cstdint>
#include <string_view>

#include "acquisition/meter_frames.h"
#include "state/logger_state.h"
#include "text/text.h"

// The requests, each a line.
inline constexpr std::string_view kScpiIdentify = "*IDN?\n";
inline constexpr std::string_view kScpiFunctionQuery = "CONF?\n";
inline constexpr std::string_view kScpiReadingQuery = "READ?\n";
inline constexpr std::string_view kOwonFunctionQuery = "FUNC1?\n";
inline constexpr std::string_view kOwonReadingQuery = "MEAS1?\n";

// The function is asked again when the one in memory is this many tick
// seconds old: a function changed at the meter's front panel shows in its
// readings' form only where the number's form changes with it.
inline constexpr std::int32_t kScpiFunctionSeconds = 10;

// The longest reply taken; the bytes of a longer line belong to no reply.
inline constexpr std::size_t kScpiLineLimit = 160;

// A reply is a line: its bytes up to and with the LF. A search finds the
// first LF; the bytes of a line that grows past kScpiLineLimit without one
// are dropped. Both searches are the same.
FrameSearch FindScpiLine(std::string_view bytes, FrameSearchKind kind);

// A function reply ("VOLT:DC +1.000000E+01,+3.000000E-06" in quotes from the
// standard set, "VOLT AC" from Owon's) is AskAgain with the quantity of the
// function, and becomes the memory (`raw`, read anew). A number is a
// reading of the function in memory: Value, in the base unit of the
// function (capacitance in µF, which fits the display), its digits as the
// meter sent them (of several samples, the last); a number beyond the set's overload limit (9.9E+37 in
// the standard set, 1E+9 in Owon's) is AskAgain without a value. Any other
// reply (the identity, an error text) and a number without a function in
// memory say that the function is not known: AskAgain with the memory
// forgotten, so that the function is asked next. An empty line is
// Undecodable.
FrameReading ReadScpiReply(std::string_view frame, const Text& previousRaw);
FrameReading ReadOwonReply(std::string_view frame, const Text& previousRaw);

// The request that follows, from the meter's memory at tick second `now`:
// the function when none is known or the one known is kScpiFunctionSeconds
// old, a reading otherwise.
std::string_view NextScpiRequest(const Reading& reading, std::int32_t now);
std::string_view NextOwonRequest(const Reading& reading, std::int32_t now);
