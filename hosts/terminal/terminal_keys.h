// Keys from the bytes a terminal sends.
//
// Typed characters arrive as UTF-8 and leave as code page 437 bytes; the
// cursor block, Insert, Delete, Home, End, the page keys and F1 to F12 arrive
// as escape sequences (in their many terminal dialects) and leave as the PC
// keyboard's extended keys: character 0 plus scan code. A lone ESC is told
// apart from the start of a sequence only by time: the caller says when no
// byte has followed for the escape timeout.
//
// The terminal's answers to the host's questions arrive among the keys:
// device attributes (ESC [ ? … c), the other private reports (ESC [ ? … S),
// window reports (ESC [ … t) and graphics replies (ESC _ G … ESC \). They
// are taken out whole as they arrive and are never keys.
//
// The decoder is pure: bytes in, keys out, no I/O and no clock. Any byte
// stream is acceptable input; what it cannot read it drops.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "text/text.h"

// How long a lone ESC waits for the rest of an escape sequence.
inline constexpr long long kEscapeTimeoutNanos = 50'000'000;

class KeyDecoder {
 public:
  // Bytes held at most; beyond this, arriving bytes are dropped (the PC's
  // keyboard buffer was smaller still).
  static constexpr std::size_t kCapacity = 4096;

  // Answers held at most; beyond this, the oldest are dropped.
  static constexpr std::size_t kAnswerCapacity = 32;

  void Feed(std::string_view bytes);

  // Takes the next complete key: one character, or character 0 plus scan
  // code; empty when none is complete. `settled` says that no byte has
  // arrived for the escape timeout, so an ESC still waiting for its sequence
  // is the ESC key, and a cut-off character is dropped.
  Text Take(bool settled);
  // Whether Take(settled) would return a key now.
  bool Ready(bool settled);
  // Whether bytes are held that have not become keys yet; once no key is
  // Ready, they wait for the rest of a sequence or for the timeout.
  bool Holding() const { return !bytes_.empty(); }
  void Clear() {
    bytes_.clear();
    answers_.clear();
  }

  // The terminal's answers taken out so far, each whole, oldest first; they
  // are handed over once.
  std::vector<std::string> TakeAnswers();

 private:
  void Keep(std::string answer);
  // Takes out the answers that stand complete in the held bytes.
  void TakeOutAnswers();

  std::string bytes_;
  std::vector<std::string> answers_;
};
