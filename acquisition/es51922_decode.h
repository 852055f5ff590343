// Decoding of the 14-byte frames of the ES51922 meter chip (UNI-T UT61E):
// range, five digits, function, status, four option bytes, CR LF, sent
// unasked at 19200 baud 7O1. Pure functions of the bytes.
#pragma once

#include <cstddef>
#include <string_view>

#include "acquisition/meter_frames.h"
#include "text/text.h"

inline constexpr std::size_t kEs51922FrameLength = 14;

// The meter family's row functions. A frame is the 12 bytes before a CR LF;
// bit 7 of every byte (a parity bit the line may deliver) is ignored. Bytes
// before a CR LF that stands closer than a frame's length to the search's
// start are a torn frame and skipped, so after a lost or joined byte the
// next whole frame is found again; both kinds of search run alike.
FrameSearch FindEs51922Frame(std::string_view bytes, FrameSearchKind kind);
// The value as the display shows it, in its displayed prefix; mode and unit
// in the texts of the VC820 family. A frame whose terminator, digits, range
// or function byte fail their check, or that says AC and DC at once, is
// Undecodable; so is an overload, as with the VC820 family (value
// kUndecodable).
FrameReading ReadEs51922Frame(std::string_view frame, const Text& previousRaw);
