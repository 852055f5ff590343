// Decoding of the replies of the Brymen BM867s/BM869s on the BU-86X
// USB-HID cable. Pure functions of the bytes.
#pragma once

#include <cstddef>
#include <string_view>

#include "acquisition/meter_frames.h"
#include "text/text.h"

// The reply: three input reports of eight bytes each.
inline constexpr std::size_t kBm86xReplyLength = 24;
// The report that asks for a reading: "00 86 66" behind hidraw's report
// number 0, which the cable's chip takes as its request.
inline constexpr char kBm86xRequest[] = "\x00\x86\x66";
inline constexpr std::size_t kBm86xRequestLength = 3;

// A reply is known by its bytes 16 to 19, each 86h (the meter's model
// number, written four times); it is whole with its 24 bytes.
FrameSearch FindBm86xReply(std::string_view bytes, FrameSearchKind kind);
// The main display's reading, in the prefix the display shows; an
// overload ("0L") asks again. Conductance and dBm, which the display can
// show and the program has no unit for, and a display that shows no
// number, are undecodable.
FrameReading ReadBm86xReply(std::string_view frame, const Text& previousRaw);
