// What the pure functions of a meter family give the collection loop: where
// a frame stands in the bytes received so far, and what a whole frame says.
#pragma once

#include <cstddef>
#include <string_view>

#include "text/quantity.h"
#include "text/text.h"

// Which search a recogniser runs: the first of a call, or the one after an
// undecodable frame, which begins at that frame's second byte. A family may
// take the first frame of a call on less evidence than the ones after.
enum class FrameSearchKind { First, AfterUndecodable };

// Where a frame stands in the bytes collected so far.
struct FrameSearch {
  // The bytes before start belong to no frame; a frame found or begun
  // starts there.
  std::size_t start = 0;
  bool whole = false;       // bytes [start, start + length) are a whole frame
  std::size_t length = 0;   // of the whole frame
  bool begun = false;       // a frame begun at start still lacks bytes: they are on the way
  std::size_t missing = 0;  // how many, when its length is known (0: not known)
};

// A frame of `length` bytes that begins at `start`, of which `have` bytes
// have come: whole, or begun with the rest on the way.
constexpr FrameSearch FrameFrom(std::size_t start, std::size_t have, std::size_t length) {
  FrameSearch search;
  search.start = start;
  search.whole = have >= length;
  search.length = search.whole ? length : 0;
  search.begun = !search.whole;
  search.missing = search.whole ? 0 : length - have;
  return search;
}

// How the collection goes on after a whole frame.
enum class FrameUse {
  Value,        // the reading; a meter with a request is asked for the next one
  NoValue,      // mode and unit shown, no value: the meter's next frame is collected, unasked
  AskAgain,     // mode and unit shown, no value: the meter is asked again and its answer collected
  Undecodable,  // nothing taken: the search goes on from the frame's second byte
};

// What a whole frame says.
struct FrameReading {
  FrameUse use = FrameUse::Undecodable;
  float value = 0;  // with Value
  MeterQuantity quantity;  // taken unless Undecodable
  // Given to the next parse as its previous frame (a family that never
  // repeats a frame gives back the one it was given).
  Text raw;
  // `raw` was read from this frame rather than handed on: the memory's age
  // starts again (the function a SCPI meter reported).
  bool rawRead = false;

  // The mode and unit texts the quantity shows as.
  Text Mode() const { return ModeText(quantity); }
  Text Unit() const { return UnitText(quantity); }
};

// Recognises a whole frame in the bytes collected so far. Pure.
using FindFrame = FrameSearch (*)(std::string_view bytes, FrameSearchKind kind);
// Parses a whole frame into its value and quantity. Pure.
using ParseFrame = FrameReading (*)(std::string_view frame, const Text& previousRaw);
