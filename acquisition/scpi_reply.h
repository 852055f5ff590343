// The replies of the bench meters that speak SCPI: the standard command
// set (Keysight 34401A/3446xA/34470A, Rigol, Siglent, GW Instek, Keithley),
// which is asked "CONF?" for its function and "READ?" for a reading, and
// Owon's flat set (XDM1041/1241/2041), asked "FUNC1?" and "MEAS1?", and the
// Keysight/Agilent U1241-U1282 handhelds on their IR-USB cable, asked
// "CONF?" and "FETC?" in lines ending in CR LF. A reply is a line ending in
// LF (CR LF taken too). Pure functions of the bytes and of the meter's
// memory in `Reading`.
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
inline constexpr std::string_view kU12xxIdentify = "*IDN?\r\n";
inline constexpr std::string_view kU12xxFunctionQuery = "CONF?\r\n";
inline constexpr std::string_view kU12xxReadingQuery = "FETC?\r\n";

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
// The handhelds' replies, read as the standard set's with a function table
// of their own, in two forms: "VOLT:AC +5.000000E+00,+1.000000E-04" (the
// function, then range and resolution; a temperature's unit as a second
// word, "T1:K FAR") from the U124x, U125x and U128x, and "MV,1,AC" (the
// function, the resolution, the coupling) from the U127x, whose readings
// come in the unit the function names (mV, mA, µA) and are shown in it.
// The square-wave output ("SQU") is a function without readings. The lines
// the meter sends unasked when its rotary switch turns ("*0" to "*9") or
// of "*L" and "*I" are NoValue with the memory forgotten: they answer no
// request, so the answer to the one on its way is collected next, and the
// function is asked after it. An error ("*E") answers a request: AskAgain
// with the memory forgotten.
FrameReading ReadU12xxReply(std::string_view frame, const Text& previousRaw);

// The request that follows, from the meter's memory at tick second `now`:
// the function when none is known or the one known is kScpiFunctionSeconds
// old, a reading otherwise.
std::string_view NextScpiRequest(const Reading& reading, std::int32_t now);
std::string_view NextOwonRequest(const Reading& reading, std::int32_t now);
// The same for the handhelds, and the function again while it is one
// without readings, whose reading request would be answered by an error.
std::string_view NextU12xxRequest(const Reading& reading, std::int32_t now);
