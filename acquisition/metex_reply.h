// Evaluation of a Metex reply, "MMM VVVVVV UUU" and a carriage return: the
// mode in characters 1-3, the value text in 4-9, the unit in 11-13. A pure
// function of the collected text and the previous reply.
#pragma once

#include <cstddef>
#include <string_view>

#include "acquisition/meter_frames.h"
#include "text/text.h"

inline constexpr std::size_t kMetexReplyLength = 14;

// What the acquisition does with a reply.
enum class MetexReplyCase {
  BlankField,    // blank mode or unit: collect again, without a request
  InvalidValue,  // the display shows a word ("OL") or nothing: request a reply, collect it
  Valid,         // request the next reply and take the value
};

struct MetexReply {
  Text raw;   // the reply evaluated; kept as the previous one
  Text mode;  // up to 3 characters
  Text unit;  // up to 3 characters
  MetexReplyCase kind = MetexReplyCase::Valid;
  float value = 0;  // only when kind is Valid
};

// `collected` is everything up to and including the carriage return; its
// last 14 characters are the reply when they have the reply's layout: the
// mode two letters and a blank, the unit letters, either of them blanks; in
// the value field a number (its sign a blank or "-", digits with at most
// one point), a display word or blanks. A
// shorter collection, or one out of that layout, stands for the previous
// reply (`previousRaw`, empty before the first one, which reads as 0); its
// mode and unit are not taken.
MetexReply ParseMetexReply(const Text& collected, const Text& previousRaw);

// The meter family's row functions. A reply is whole at its first carriage
// return; everything collected before it belongs to the reply, whose length
// is not known before. The parse is ParseMetexReply's: a blank field gives
// NoValue, an invalid value text AskAgain.
FrameSearch FindMetexReply(std::string_view bytes, FrameSearchKind kind);
FrameReading ReadMetexReply(std::string_view frame, const Text& previousRaw);
