// Decoding of the 14-byte text frames of the FS9922-DMM4 family (UNI-T
// UT61B/C/D, Voltcraft VC830): the sign, four digit characters, a blank,
// the position of the decimal point, four bytes of display flags, the bar
// graph, CR LF; sent unasked at 2400 baud 8N1. Pure functions of the bytes.
#pragma once

#include <cstddef>
#include <string_view>

#include "acquisition/meter_frames.h"
#include "text/text.h"

inline constexpr std::size_t kFs9922FrameLength = 14;

// The meter family's row functions. A frame is the 14 bytes that end in a
// CR LF; the bytes before them belong to no frame, so a frame torn by lost
// bytes or joined with the next costs that frame only, whichever the search.
// A begun frame's missing bytes are known once a terminator has been seen
// before it. The parse checks the terminator, the sign, the digits, the
// point position and the flags (no two prefixes, no two units, not AC and
// DC at once); a frame that fails is undecodable. The overload display
// (digits "?0:?") is read as the display-segment family reads one: no
// value, undecodable. The value is the one the display shows, in its prefix.
FrameSearch FindFs9922Frame(std::string_view bytes, FrameSearchKind kind);
FrameReading ReadFs9922Frame(std::string_view frame, const Text& previousRaw);

// The Voltcraft VC830's model hook: the meter lights its own symbol z1
// (byte 8, bit 7) in the diode test, which the family's parse leaves out;
// with it lit the reading is a voltage with the diode flag, shown with the
// diode's symbol (" δ "), its mode the one the frame gives.
void Vc830DiodeHook(std::string_view frame, FrameReading& reading);
