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

// Longest escape sequence taken as one; anything longer is noise.
constexpr std::size_t kLongestSequence = 32;
// Longest answer of the terminal taken as one (device attributes list many
// numbers).
constexpr std::size_t kLongestAnswer = 512;

Text Extended(char scanCode) { return Text{'\0', scanCode}; }

// One decoded piece of input: `length` bytes, giving `key` (empty: the
// bytes meant nothing). Length 0: the piece is not complete yet.
struct Unit {
  std::size_t length = 0;
  Text key;
  bool answer = false;  // the bytes are an answer of the terminal
};

Unit NeedMore() { return {}; }
Unit Answer(std::size_t length) { return {length, {}, true}; }
// An answer cut off by the end of the bytes waits for its rest; once nothing
// more came, what arrived of it is dropped, never typed.
Unit UnfinishedAnswer(std::string_view in, bool settled) { return settled ? Unit{in.size(), {}} : NeedMore(); }
Unit EscapeKey() { return {1, Text(1, '\x1b')}; }
// A sequence cut off by the end of the bytes: wait for the rest, or, once
// nothing more came, take the ESC as the key and the rest as typed.
Unit Unfinished(bool settled) { return settled ? EscapeKey() : NeedMore(); }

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

// ESC [ parameters intermediates final. Modifiers (";5") are ignored; the
// key itself counts.
Unit ScanCsi(std::string_view in, bool settled) {
  if (in.size() < 3) return Unfinished(settled);
  if (in[2] == '[') {  // the Linux console's F1..F5: ESC [ [ A..E
    if (in.size() < 4) return Unfinished(settled);
    if (in[3] >= 'A' && in[3] <= 'E') return {4, Extended(static_cast<char>(kF1 + (in[3] - 'A')))};
    return {3, {}};
  }
  // ESC [ ? …: a private report, which only the terminal sends.
  const bool report = in[2] == '?';
  std::size_t i = 2;
  for (;;) {
    if (i >= in.size()) return report ? UnfinishedAnswer(in, settled) : Unfinished(settled);
    if (i >= (report ? kLongestAnswer : kLongestSequence)) return {i, {}};
    auto c = static_cast<unsigned char>(in[i]);
    bool rxvtShift = c == '$' && i > 2;  // rxvt: ESC [ 3 $ for Shift+Delete
    if ((c >= 0x40 && c <= 0x7E) || rxvtShift) break;
    // A control or non-ASCII byte cuts the sequence off; it counts on its own.
    if (c < 0x20 || c > 0x3F) return {i, {}};
    ++i;
  }
  const char final = in[i];
  const std::string_view params = in.substr(2, i - 2);
  const Unit none{i + 1, {}};
  if (report) return Answer(i + 1);
  // Other private parameters (mouse reports) and window reports (ESC [ 4 ;
  // height ; width t) are never keys; the window reports are answers.
  if (!params.empty() && params[0] >= '<' && params[0] <= '>') return none;
  if (final == 't') return Answer(i + 1);
  int number = 0;
  bool hasNumber = false;
  for (char p : params) {
    if (p < '0' || p > '9') break;
    number = std::min(number * 10 + (p - '0'), 10000);
    hasNumber = true;
  }
  switch (final) {
    case '~': case '^': case '@': case '$': return hasNumber ? Unit{i + 1, NumberedKey(number)} : none;
    default: return {i + 1, LetterKey(final)};
  }
}

// ESC O final (application cursor keys, F1..F4, the keypad in application
// mode), with optional modifier digits before the final.
Unit ScanSs3(std::string_view in, bool settled) {
  std::size_t i = 2;
  while (i < in.size() && i < 8 && ((in[i] >= '0' && in[i] <= '9') || in[i] == ';')) ++i;
  if (i >= in.size()) return Unfinished(settled);
  auto c = static_cast<unsigned char>(in[i]);
  if (c < 0x20 || c > 0x7E) return {i, {}};
  static constexpr char kKeypad[] = "*+,-./0123456789";  // ESC O j .. ESC O y
  if (c == 'M') return {i + 1, Text(1, '\r')};
  if (c == 'X') return {i + 1, Text(1, '=')};
  if (c >= 'j' && c <= 'y') return {i + 1, Text(1, kKeypad[c - 'j'])};
  return {i + 1, LetterKey(static_cast<char>(c))};
}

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

// ESC _ G … ESC \ (a reply of the kitty graphics protocol). Only printable
// ASCII stands in it: any other byte cuts it off, and what came before is
// dropped.
Unit ScanGraphicsReply(std::string_view in, bool settled) {
  if (in.size() < 3) return Unfinished(settled);
  if (in[2] != 'G') return EscapeKey();
  for (std::size_t i = 3;; ++i) {
    if (i >= in.size()) return UnfinishedAnswer(in, settled);
    if (i >= kLongestAnswer) return {i, {}};
    auto c = static_cast<unsigned char>(in[i]);
    if (c == 0x1B) {
      if (i + 1 >= in.size()) return UnfinishedAnswer(in, settled);
      return in[i + 1] == '\\' ? Answer(i + 2) : Unit{i, {}};
    }
    if (c < 0x20 || c > 0x7E) return {i, {}};
  }
}

Unit ScanUnit(std::string_view in, bool settled) {
  auto b = static_cast<unsigned char>(in[0]);
  if (b == 0x1B) {
    if (in.size() == 1) return Unfinished(settled);
    if (in[1] == '[') return ScanCsi(in, settled);
    if (in[1] == 'O') return ScanSs3(in, settled);
    if (in[1] == '_') return ScanGraphicsReply(in, settled);
    return EscapeKey();  // ESC before anything else stands alone
  }
  if (b == '\r') return {in.size() > 1 && in[1] == '\n' ? 2u : 1u, Text(1, '\r')};
  if (b == '\n') return {1, Text(1, '\r')};
  if (b == 127 || b == 8) return {1, Text(1, '\x08')};
  if (b == 0) return {1, {}};
  if (b < 0x80) return {1, Text(1, static_cast<char>(b))};
  return ScanUtf8(in, settled);
}

}  // namespace

void KeyDecoder::Feed(std::string_view bytes) {
  std::size_t room = kCapacity - std::min(kCapacity, bytes_.size());
  bytes_.append(bytes.substr(0, std::min(room, bytes.size())));
  TakeOutAnswers();
}

void KeyDecoder::Keep(std::string answer) {
  if (answers_.size() >= kAnswerCapacity) answers_.erase(answers_.begin());
  answers_.push_back(std::move(answer));
}

// Keys before an answer stay where they are; the answer leaves at once, so
// that it is read even while no key is taken.
void KeyDecoder::TakeOutAnswers() {
  std::size_t at = 0;
  while (at < bytes_.size()) {
    const Unit unit = ScanUnit(std::string_view(bytes_).substr(at), false);
    if (unit.length == 0) return;
    const std::size_t length = std::min(unit.length, bytes_.size() - at);
    if (unit.answer) {
      Keep(bytes_.substr(at, length));
      bytes_.erase(at, length);
    } else {
      at += length;
    }
  }
}

std::vector<std::string> KeyDecoder::TakeAnswers() {
  std::vector<std::string> answers;
  answers.swap(answers_);
  return answers;
}

Text KeyDecoder::Take(bool settled) {
  while (!bytes_.empty()) {
    Unit unit = ScanUnit(bytes_, settled);
    if (unit.length == 0) return {};
    const std::size_t length = std::min(unit.length, bytes_.size());
    if (unit.answer) Keep(bytes_.substr(0, length));
    bytes_.erase(0, length);
    if (!unit.key.empty()) return unit.key;
  }
  return {};
}

bool KeyDecoder::Ready(bool settled) {
  while (!bytes_.empty()) {
    Unit unit = ScanUnit(bytes_, settled);
    if (unit.length == 0) return false;
    if (!unit.key.empty()) return true;
    const std::size_t length = std::min(unit.length, bytes_.size());
    if (unit.answer) Keep(bytes_.substr(0, length));
    bytes_.erase(0, length);  // bytes that mean nothing to the keyboard
  }
  return false;
}
