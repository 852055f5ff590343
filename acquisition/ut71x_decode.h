// Decoding of the 11-byte frames of the UT71x family (UNI-T UT71A-E,
// Voltcraft VC920/VC940/VC960), sent unasked at 2400 baud 7O1: five digit
// characters, the range, the function, two status bytes, CR LF. Bit 7 of
// every byte is ignored: some adapters deliver the parity bit there. Pure
// functions of the bytes.
#pragma once

#include <cstddef>
#include <string_view>

#include "acquisition/meter_frames.h"
#include "text/text.h"

inline constexpr std::size_t kUt71xFrameLength = 11;

// The meter family's row functions. A frame is the ten bytes before a CR LF
// and the LF; a CR LF fewer than nine bytes after the one before it ends a
// torn frame, whose bytes belong to no frame. Both searches are the same:
// the frame after a torn or undecodable one is found by its terminator.
FrameSearch FindUt71xFrame(std::string_view bytes, FrameSearchKind kind);

// The value as the display shows it, in the prefix of the unit text; the
// mode from the status byte ("DC ", "AC " or blanks), the unit as the
// LCD family writes it. A frame with a wrong terminator, a digit that is no
// digit, a range or function the meter does not have, or both the auto and
// the manual range bit is Undecodable; so is an overload (value
// kUndecodable), as with the LCD family.
FrameReading ReadUt71xFrame(std::string_view frame, const Text& previousRaw);
