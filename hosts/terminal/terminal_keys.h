// Keys from the bytes a terminal sends.
//
// Typed characters arrive as UTF-8 and leave as code page 437 bytes; the
// cursor block, Insert, Delete, Home, End, the page keys and F1 to F12 arrive
// as escape sequences (in their many terminal dialects) and leave as the PC
// keyboard's extended keys: character 0 plus scan code. A lone ESC is told
// apart from the start of a sequence only by time: the caller says when no
// byte has followed for the escape timeout.
//
// ESC followed at once (in the same burst, before the escape timeout) by a
// key is that key with Alt, and so is a key sequence with the Alt modifier
// (ESC [ 1 ; 3 A): the PC's extended key for Alt and that key (scan codes
// 16..50 for the letters, 120..131 for the digit row, 1Ch Enter, 0Eh
// Backspace, A5h Tab, 01h Esc, 97h..A3h the cursor block, 68h..71h, 8Bh and
// 8Ch F1 to F12), or nothing where the PC has none; never the key itself.
//
// Whatever else a terminal sends is taken whole and is never a key: control
// sequences (ESC [ with any parameters, however many) and control strings
// (OSC ESC ], DCS ESC P, APC ESC _, PM ESC ^, SOS ESC X) up to their end,
// ST (ESC \) or BEL, control characters inside them included; the same
// introduced by their 8-bit C1 controls (CSI 9Bh, DCS 90h, SOS 98h, OSC 9Dh,
// PM 9Eh, APC 9Fh, ended by ST 9Ch), as one byte or, where the terminal
// sends UTF-8, as C2 and that byte; they are handed over in their 7-bit
// form. Of a string
// or sequence longer than kLongestString the rest is discarded up to its
// end; one that never ends is dropped once the input has settled. The
// answers to the host's questions are among them: device attributes
// (ESC [ ? … c), the other private reports (ESC [ ? … S), window reports
// (ESC [ … t) and graphics replies (ESC _ G … ESC \); they and the control
// strings are handed over as answers as soon as they are complete.
//
// Ctrl-C outside a control string is not a key but the interrupt.
//
// The decoder is pure: bytes in, keys out, no I/O and no clock. Any byte
// stream is acceptable input; what it cannot read it drops.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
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

  // Bytes of a control string or sequence kept; an answer longer than this
  // is handed over cut to this length, with its end.
  static constexpr std::size_t kLongestString = 512;

  // For a terminal in an 8-bit character set: the code page 437 byte of
  // each of its characters 80h..FFh (0: none). Without one (nullptr) the
  // terminal sends UTF-8. The table must outlive the decoder's use of it.
  void SetEightBitCharacters(const std::array<std::uint8_t, 128>* upperHalf) { eightBit_ = upperHalf; }

  void Feed(std::string_view bytes);

  // Whether Ctrl-C came since the last call.
  bool TakeInterrupt() { return std::exchange(interrupted_, false); }

  // Takes the next complete key: one character, or character 0 plus scan
  // code; empty when none is complete. `settled` says that no byte has
  // arrived for the escape timeout and no answer is on its way, so an ESC
  // still waiting for its sequence is the ESC key, and a cut-off character
  // or string is dropped.
  Text Take(bool settled);
  // Whether Take(settled) would return a key now.
  bool Ready(bool settled);
  // Whether bytes are held that have not become keys yet; once no key is
  // Ready, they wait for the rest of a sequence or for the timeout.
  bool Holding() const { return !bytes_.empty() || framing_ != Framing::None; }
  void Clear();

  // The terminal's answers taken out so far, each whole, oldest first; they
  // are handed over once.
  std::vector<std::string> TakeAnswers();

 private:
  enum class Framing { None, Sequence, String };

  void FeedByte(char byte);
  bool TakeC1(unsigned char byte);
  void FeedSequence(char byte);
  void FeedString(char byte);
  void Begin(char introducer, bool c1);
  // The sequence or string ends with `end`.
  void Finish(std::string_view end);
  void AddToItem(char byte);
  void Keep(std::string answer);
  // The next key of the held bytes, and of a sequence or string cut off.
  Text Next(bool settled);

  std::string bytes_;  // on their way to become keys
  std::vector<std::string> answers_;
  Text ready_;         // a key found by Ready, for Take
  bool interrupted_ = false;
  const std::array<std::uint8_t, 128>* eightBit_ = nullptr;

  // The control sequence or string arriving now: its first bytes.
  Framing framing_ = Framing::None;
  std::string item_;
  bool itemCut_ = false;        // longer than kLongestString
  bool itemC1_ = false;         // introduced by a C1 control
  bool escapeInString_ = false;  // the string's last byte was ESC
  char stringLead_ = 0;          // in UTF-8: the first byte of the string's last character
  int stringContinuations_ = 0;  // and how many of its bytes are still to come
};
