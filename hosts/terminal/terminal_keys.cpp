#include "hosts/terminal/terminal_keys.h"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "pc/console.h"
#include "text/utf8.h"

namespace {

// Scan codes of the extended keys beyond those the program names.
constexpr char kF1 = 59;  // F1..F10 are 59..68
constexpr char kF11 = static_cast<char>(133);
constexpr char kF12 = static_cast<char>(134);
constexpr char kShiftTab = 15;

constexpr char kEscape = 0x1B;
constexpr char kBell = 0x07;
constexpr char kInterrupt = 0x03;  // Ctrl-C

// The 8-bit C1 controls: ST ends a control string; C1 controls come as one
// byte 80h..9Fh, or in UTF-8 as C2 and that byte.
constexpr unsigned char kC1StringTerminator = 0x9C;
constexpr char kC1Lead = '\xC2';

// Longest control sequence that can be a key; a longer one is no key.
constexpr std::size_t kLongestKeySequence = 32;

using EightBitTable = std::array<std::uint8_t, 128>;

Text Extended(char scanCode) { return Text{'\0', scanCode}; }

// The introducer, as it follows ESC, of the C1 control that begins a
// control sequence or string: CSI 9Bh, DCS 90h, SOS 98h, OSC 9Dh, PM 9Eh,
// APC 9Fh; 0 for any other byte.
char C1Introducer(unsigned char c) {
  switch (c) {
    case 0x9B: case 0x90: case 0x98: case 0x9D: case 0x9E: case 0x9F: return static_cast<char>(c - 0x40);
    default: return 0;
  }
}

// How many bytes of a UTF-8 character still under way end `bytes` (0: none).
std::size_t UnfinishedUtf8(std::string_view bytes) {
  for (std::size_t back = 1; back <= bytes.size() && back <= 4; ++back) {
    const auto b = static_cast<unsigned char>(bytes[bytes.size() - back]);
    if ((b & 0xC0) == 0x80) continue;
    const std::size_t length = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
    return length > back ? back : 0;
  }
  return 0;
}

// One decoded piece of the key bytes: `length` bytes, giving `key` (empty:
// the bytes meant nothing). Length 0: the piece is not complete yet.
struct Unit {
  std::size_t length = 0;
  Text key;
};

Unit NeedMore() { return {}; }
Unit EscapeKey() { return {1, Text(1, kEscape)}; }

bool Printable(char c) { return c >= 0x20 && c < 0x7F; }

// The PC's scan codes of Alt with a key of the main block, by the character
// the key types: the letters (either case), the digit row, and the
// punctuation keys of the US layout; none for any other character.
Text AltKey(char c) {
  static constexpr std::string_view kRows[] = {"qwertyuiop[]", "asdfghjkl;'`", "\\zxcvbnm,./"};
  static constexpr int kFirstScan[] = {16, 30, 43};
  if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (c >= '1' && c <= '9') return Extended(static_cast<char>(120 + (c - '1')));
  if (c == '0') return Extended(static_cast<char>(129));
  if (c == '-') return Extended(static_cast<char>(130));
  if (c == '=') return Extended(static_cast<char>(131));
  for (int row = 0; row < 3; ++row) {
    const std::size_t at = kRows[row].find(c);
    if (at != std::string_view::npos) return Extended(static_cast<char>(kFirstScan[row] + static_cast<int>(at)));
  }
  return {};
}

// Alt with a key, as the PC's keyboard gives it: the extended key of Alt
// and that key (Alt+Enter 1Ch, Alt+Backspace 0Eh, Alt+Tab A5h, Alt+Esc 01h,
// the cursor block, F1 to F12), or nothing where the PC has none; never the
// key itself.
Text WithAlt(const Text& key) {
  if (key.size() == 1) {
    switch (key[0]) {
      case '\r': return Extended(0x1C);
      case '\x08': return Extended(0x0E);
      case '\t': return Extended(static_cast<char>(0xA5));
      case kEscape: return Extended(0x01);
      default: return Printable(key[0]) ? AltKey(key[0]) : Text{};
    }
  }
  if (key.size() != 2 || key[0] != '\0') return {};
  const int code = static_cast<unsigned char>(key[1]);
  if (code >= kF1 && code < kF1 + 10) return Extended(static_cast<char>(0x68 + code - kF1));
  switch (code) {
    case scan::Home: return Extended(static_cast<char>(0x97));
    case scan::Up: return Extended(static_cast<char>(0x98));
    case scan::PageUp: return Extended(static_cast<char>(0x99));
    case scan::Left: return Extended(static_cast<char>(0x9B));
    case scan::Right: return Extended(static_cast<char>(0x9D));
    case scan::End: return Extended(static_cast<char>(0x9F));
    case scan::Down: return Extended(static_cast<char>(0xA0));
    case scan::PageDown: return Extended(static_cast<char>(0xA1));
    case scan::Insert: return Extended(static_cast<char>(0xA2));
    case scan::Delete: return Extended(static_cast<char>(0xA3));
    case static_cast<unsigned char>(kF11): return Extended(static_cast<char>(0x8B));
    case static_cast<unsigned char>(kF12): return Extended(static_cast<char>(0x8C));
    default: return {};
  }
}

// Whether an xterm modifier parameter (1 + Shift 1, Alt 2, Ctrl 4, Meta 8)
// holds Alt.
bool AltModifier(int modifier) { return modifier >= 2 && ((modifier - 1) & 2) != 0; }

// Keys of the form ESC [ number ~ (VT220, xterm, rxvt, the Linux console).
Text NumberedKey(int number) {
  switch (number) {
    case 1: case 7: return Extended(scan::Home);
    case 2: return Extended(scan::Insert);
    case 3: return Extended(scan::Delete);
    case 4: case 8: return Extended(scan::End);
    case 5: return Extended(scan::PageUp);
    case 6: return Extended(scan::PageDown);
    case 11: case 12: case 13: case 14: case 15: return Extended(static_cast<char>(kF1 + number - 11));
    case 17: case 18: case 19: case 20: case 21: return Extended(static_cast<char>(kF1 + 5 + number - 17));
    case 23: return Extended(kF11);
    case 24: return Extended(kF12);
    default: return {};
  }
}

// Keys named by the final letter of ESC [ ... or ESC O ...
Text LetterKey(char final) {
  switch (final) {
    case 'A': return Extended(scan::Up);
    case 'B': return Extended(scan::Down);
    case 'C': return Extended(scan::Right);
    case 'D': return Extended(scan::Left);
    case 'H': return Extended(scan::Home);
    case 'F': return Extended(scan::End);
    case 'P': case 'Q': case 'R': case 'S': return Extended(static_cast<char>(kF1 + (final - 'P')));
    case 'Z': return Extended(kShiftTab);
    default: return {};
  }
}

// A whole control sequence ESC [ parameters intermediates final, as the
// decoder frames it: no answer, at most kLongestKeySequence bytes.
// Modifiers (";5") are ignored, the key itself counts, but for Alt (";3"):
// Alt with the key.
Unit ScanCsi(std::string_view in) {
  if (in.size() >= 4 && in[2] == '[') {  // the Linux console's F1..F5: ESC [ [ A..E
    if (in[3] >= 'A' && in[3] <= 'E') return {4, Extended(static_cast<char>(kF1 + (in[3] - 'A')))};
    return {4, {}};
  }
  std::size_t i = 2;
  while (i + 1 < in.size() && static_cast<unsigned char>(in[i]) < 0x40 && !(in[i] == '$' && i > 2)) ++i;
  const char final = in[i];
  const std::string_view params = in.substr(2, i - 2);
  const Unit none{i + 1, {}};
  // Private parameters (mouse reports) are never keys.
  if (!params.empty() && params[0] >= '<' && params[0] <= '?') return none;
  int numbers[2] = {0, 0};
  bool hasNumber = false;
  std::size_t field = 0;
  for (char p : params) {
    if (p == ';' && field == 0) {
      field = 1;
      continue;
    }
    if (p < '0' || p > '9') break;
    numbers[field] = std::min(numbers[field] * 10 + (p - '0'), 10000);
    hasNumber = hasNumber || field == 0;
  }
  Text key;
  switch (final) {
    case '~': case '^': case '@': case '$':
      if (!hasNumber) return none;
      key = NumberedKey(numbers[0]);
      break;
    default: key = LetterKey(final); break;
  }
  return {i + 1, AltModifier(numbers[1]) ? WithAlt(key) : key};
}

// ESC O final (application cursor keys, F1..F4, the keypad in application
// mode), with optional modifier digits before the final; Alt among them
// makes Alt with the key.
Unit ScanSs3(std::string_view in, bool settled) {
  std::size_t i = 2;
  int modifier = 0;
  while (i < in.size() && i < 8 && ((in[i] >= '0' && in[i] <= '9') || in[i] == ';')) {
    modifier = in[i] == ';' ? 0 : modifier * 10 + (in[i] - '0');
    ++i;
  }
  if (i >= in.size()) {
    if (!settled) return NeedMore();
    // ESC O alone is Alt+O; a sequence cut off is dropped, never typed.
    return i == 2 ? Unit{2, AltKey('O')} : Unit{i, {}};
  }
  auto c = static_cast<unsigned char>(in[i]);
  if (c < 0x20 || c > 0x7E) return {i, {}};
  static constexpr char kKeypad[] = "*+,-./0123456789";  // ESC O j .. ESC O y
  Text key;
  if (c == 'M') {
    key = Text(1, '\r');
  } else if (c == 'X') {
    key = Text(1, '=');
  } else if (c >= 'j' && c <= 'y') {
    key = Text(1, kKeypad[c - 'j']);
  } else {
    key = LetterKey(static_cast<char>(c));
  }
  return {i + 1, AltModifier(modifier) ? WithAlt(key) : key};
}

Unit ScanUnit(std::string_view in, bool settled, const EightBitTable* eightBit);

// One UTF-8 character. Malformed bytes are dropped as the decoder marks
// them off; characters without a code page 437 form, or whose form is a
// control position, are dropped whole (a typed arrow glyph must not become
// the ESC key). A character cut off waits for its rest until the input has
// settled, then its start is dropped.
Unit ScanUtf8(std::string_view in, bool settled) {
  const Utf8Character character = ReadUtf8(in);
  switch (character.status) {
    case Utf8Character::Status::Incomplete: return settled ? Unit{character.length, {}} : NeedMore();
    case Utf8Character::Status::Invalid: return {character.length, {}};
    case Utf8Character::Status::Complete: break;
  }
  const std::uint8_t byte = Cp437FromCodePoint(character.codePoint);
  if (byte < 32 || byte == 127) return {character.length, {}};
  return {character.length, Text(1, static_cast<char>(byte))};
}

// A character at or above 80h: UTF-8, or one byte of an 8-bit set.
Unit ScanCharacter(std::string_view in, bool settled, const EightBitTable* eightBit) {
  if (eightBit == nullptr) return ScanUtf8(in, settled);
  const std::uint8_t byte = (*eightBit)[static_cast<unsigned char>(in[0]) - 0x80];
  if (byte < 32 || byte == 127) return {1, {}};
  return {1, Text(1, static_cast<char>(byte))};
}

// ESC and what follows it. ESC [ stands here only as a whole sequence that
// may be a key. ESC followed by a key is Alt with that key: a printable
// character, Enter, Backspace, Tab, ESC itself, or the key of a sequence
// (ESC ESC [ A); any other character is dropped with its ESC. A NUL after
// the ESC (the decoder's own mark: an answer came between) leaves the ESC on
// its own.
Unit ScanEscape(std::string_view in, bool settled, const EightBitTable* eightBit) {
  if (in.size() == 1) return settled ? EscapeKey() : NeedMore();
  if (in[1] == '[') return ScanCsi(in);
  if (in[1] == 'O') return ScanSs3(in, settled);
  if (in[1] == '\0') return EscapeKey();
  if (in[1] == kEscape) {
    if (in.size() == 2) return settled ? Unit{2, WithAlt(Text(1, kEscape))} : NeedMore();
    if (in[2] != '[' && in[2] != 'O') return {2, WithAlt(Text(1, kEscape))};
    const Unit sequence = ScanEscape(in.substr(1), settled, eightBit);
    return sequence.length == 0 ? NeedMore() : Unit{1 + sequence.length, WithAlt(sequence.key)};
  }
  const auto next = static_cast<unsigned char>(in[1]);
  if (next < 0x80) {
    const Unit key = ScanUnit(in.substr(1), settled, eightBit);  // one byte, or CR LF
    return {1 + key.length, WithAlt(key.key)};
  }
  const Unit character = ScanCharacter(in.substr(1), settled, eightBit);
  return character.length == 0 ? NeedMore() : Unit{1 + character.length, {}};
}

Unit ScanUnit(std::string_view in, bool settled, const EightBitTable* eightBit) {
  const auto b = static_cast<unsigned char>(in[0]);
  if (b == 0x1B) return ScanEscape(in, settled, eightBit);
  if (b == '\r') return {in.size() > 1 && in[1] == '\n' ? 2u : 1u, Text(1, '\r')};
  if (b == '\n') return {1, Text(1, '\r')};
  if (b == 127 || b == 8) return {1, Text(1, '\x08')};
  if (b == 0) return {1, {}};
  if (b < 0x80) return {1, Text(1, static_cast<char>(b))};
  return ScanCharacter(in, settled, eightBit);
}

}  // namespace

void KeyDecoder::Feed(std::string_view bytes) {
  for (char byte : bytes) FeedByte(byte);
}

void KeyDecoder::FeedByte(char byte) {
  switch (framing_) {
    case Framing::Sequence: FeedSequence(byte); return;
    case Framing::String: FeedString(byte); return;
    case Framing::None: break;
  }
  if (!bytes_.empty() && bytes_.back() == kEscape) {
    switch (byte) {
      case '[': case ']': case 'P': case '_': case '^': case 'X':
        bytes_.pop_back();
        Begin(byte, false);
        return;
      default: break;
    }
  }
  const auto c = static_cast<unsigned char>(byte);
  if (const char introducer = C1Introducer(c); introducer != 0 && TakeC1(c)) {
    Begin(introducer, true);
    return;
  }
  if (byte == kInterrupt) {
    interrupted_ = true;
    return;
  }
  // A NUL is no key, nor is Alt with it; in the held bytes a NUL is the
  // decoder's own mark.
  if (byte == '\0') {
    if (!bytes_.empty() && bytes_.back() == kEscape) bytes_.pop_back();
    return;
  }
  if (bytes_.size() < kCapacity) bytes_ += byte;
}

// A C1 control is one in UTF-8 as C2 and its byte (the C2 held is taken
// back) or as its byte alone where no character is under way; in an 8-bit
// set as its byte where the set has no character for it.
bool KeyDecoder::TakeC1(unsigned char c) {
  if (eightBit_ != nullptr) return (*eightBit_)[c - 0x80] == 0;
  const std::size_t unfinished = UnfinishedUtf8(bytes_);
  if (unfinished == 0) return true;
  if (unfinished == 1 && bytes_.back() == kC1Lead) {
    bytes_.pop_back();
    return true;
  }
  return false;
}

// The sequence or string introduced by ESC and `introducer`, or by the C1
// control of that introducer, begins. An ESC before it stays the ESC key
// unless the sequence turns out to be a key (a NUL, which is no key, stands
// between them until then).
void KeyDecoder::Begin(char introducer, bool c1) {
  if (!bytes_.empty() && bytes_.back() == kEscape) bytes_ += '\0';
  framing_ = introducer == '[' ? Framing::Sequence : Framing::String;
  item_.assign({kEscape, introducer});
  itemCut_ = false;
  itemC1_ = c1;
  escapeInString_ = false;
  stringLead_ = 0;
  stringContinuations_ = 0;
}

void KeyDecoder::AddToItem(char byte) {
  if (item_.size() < kLongestString - 2) {
    item_ += byte;
  } else {
    itemCut_ = true;
  }
}

// Parameter and intermediate bytes up to the final one. A byte that cannot
// stand in a sequence ends it unfinished: what came is dropped, and the
// byte counts on its own.
void KeyDecoder::FeedSequence(char byte) {
  const auto c = static_cast<unsigned char>(byte);
  if (c < 0x20 || c >= 0x7F) {
    framing_ = Framing::None;
    item_.clear();
    FeedByte(byte);
    return;
  }
  const bool linuxFunctionKey = item_.size() == 3 && item_[2] == '[';  // ESC [ [ A..E
  // rxvt ends Shift+Delete with '$' (ESC [ 3 $), an intermediate byte elsewhere.
  const bool rxvtFinal = c == '$' && item_.size() > 2 &&
                         std::all_of(item_.begin() + 2, item_.end(), [](char d) { return d >= '0' && d <= '9'; });
  const bool final = (c >= 0x40 && !(item_.size() == 2 && c == '[')) || rxvtFinal || linuxFunctionKey;
  if (final) {
    Finish(std::string_view(&byte, 1));
  } else {
    AddToItem(byte);
  }
}

// Every byte up to ST (ESC \ or the C1 control 9Ch) or BEL belongs to the
// string. In UTF-8 a 9Ch that continues a character is part of the string;
// C2 9Ch is ST.
void KeyDecoder::FeedString(char byte) {
  if (escapeInString_) {
    escapeInString_ = false;
    if (byte == '\\') {
      Finish("\x1b\\");
      return;
    }
    AddToItem(kEscape);
  }
  const auto c = static_cast<unsigned char>(byte);
  if (c == kC1StringTerminator) {
    const bool terminator = eightBit_ != nullptr ? (*eightBit_)[c - 0x80] == 0
                                                 : stringContinuations_ == 0 ||
                                                       (stringContinuations_ == 1 && stringLead_ == kC1Lead);
    if (terminator) {
      if (stringContinuations_ == 1 && !item_.empty() && item_.back() == kC1Lead) item_.pop_back();
      Finish("\x1b\\");
      return;
    }
  }
  if (eightBit_ == nullptr) {  // where a UTF-8 character stands
    if (c >= 0xC2 && c <= 0xF4) {
      stringLead_ = byte;
      stringContinuations_ = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : 1;
    } else if ((c & 0xC0) == 0x80 && stringContinuations_ > 0) {
      --stringContinuations_;
    } else {
      stringContinuations_ = 0;
    }
  }
  if (byte == kEscape) {
    escapeInString_ = true;
  } else if (byte == kBell) {
    Finish(std::string_view(&kBell, 1));
  } else {
    AddToItem(byte);
  }
}

void KeyDecoder::Finish(std::string_view end) {
  const bool string = framing_ == Framing::String;
  framing_ = Framing::None;
  std::string item = std::move(item_);
  item_.clear();
  item += end;
  // Private reports and window reports are the terminal's answers, and so
  // is every control string; a short sequence else may be a key.
  if (string || item[2] == '?' || end == "t") {
    Keep(std::move(item));
  } else if (!itemCut_ && item.size() <= kLongestKeySequence && bytes_.size() + item.size() <= kCapacity) {
    // An ESC just before a key's sequence is Alt with that key.
    if (bytes_.size() >= 2 && bytes_.back() == '\0' && bytes_[bytes_.size() - 2] == kEscape) bytes_.pop_back();
    bytes_ += item;
  }
}

void KeyDecoder::Keep(std::string answer) {
  if (answers_.size() >= kAnswerCapacity) answers_.erase(answers_.begin());
  answers_.push_back(std::move(answer));
}

void KeyDecoder::Clear() {
  bytes_.clear();
  answers_.clear();
  ready_.clear();
  interrupted_ = false;
  framing_ = Framing::None;
  item_.clear();
}

std::vector<std::string> KeyDecoder::TakeAnswers() {
  std::vector<std::string> answers;
  answers.swap(answers_);
  return answers;
}

Text KeyDecoder::Next(bool settled) {
  const std::string_view escapeBefore("\x1b\0", 2);
  while (!bytes_.empty()) {
    // An ESC just before a sequence under way waits to see whether the
    // sequence is a key.
    if (framing_ != Framing::None && bytes_ == escapeBefore) break;
    const Unit unit = ScanUnit(bytes_, settled, eightBit_);
    if (unit.length == 0) return {};
    bytes_.erase(0, std::min(unit.length, bytes_.size()));
    if (!unit.key.empty()) return unit.key;
  }
  // A sequence or string that has not ended once the input has settled:
  // its introducer alone after ESC was Alt with that key (and with an ESC
  // before, Alt with Alt: nothing); anything more, or a C1 control, is
  // dropped, and an ESC before it is the ESC key.
  if (framing_ == Framing::None || !settled) return {};
  framing_ = Framing::None;
  const bool alone = item_.size() == 2 && !itemC1_;
  const char introducer = item_[1];
  item_.clear();
  if (bytes_ == escapeBefore) {
    if (!alone) return Next(settled);
    bytes_.clear();
    return {};
  }
  return alone ? AltKey(introducer) : Text{};
}

Text KeyDecoder::Take(bool settled) {
  if (!ready_.empty()) return std::exchange(ready_, Text());
  return Next(settled);
}

bool KeyDecoder::Ready(bool settled) {
  if (ready_.empty()) ready_ = Next(settled);
  return !ready_.empty();
}
