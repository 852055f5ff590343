// The BM86x reply mirrors the meter's liquid-crystal display, byte by byte
// (from 0), as Brymen's published protocol and libsigrok's reading of it
// give it:
//   1      bit 0 AUTO, 3 HOLD, 4 DC, 5 MAX, 6 MIN, 7 AVG (MAX, MIN and AVG
//          together: the recording mode's own marker, none of the three)
//   2      bit 0 AC, 1 and 3 the temperature's marker, 7 the main display's minus
//   3-8    the main display's six characters, bits 7-1 the segments; bit 0
//          of bytes 4 to 7 the decimal point before its character, of byte 3
//          REL, of byte 8 the volt symbol. Byte 8 shows C or F in the
//          temperature functions.
//   9      bit 7 the low battery
//   10-13  the small display's characters ("diod" in the diode test); bit 0
//          of byte 10 the continuity beep
//   14     bit 7 ampere, 6 nano, 5 farad, 4 siemens
//   15     bit 0 hertz, 1 dBm, 2 milli, 3 micro, 4 ohm, 5 mega, 6 kilo,
//          7 per cent
//   16-19  86h each
// Only the main display is read: the small one shows a second quantity
// (the frequency of an AC voltage, say), which a recording of one value
// leaves out.
#include "acquisition/bm86x_decode.h"

#include <cstdint>

#include "acquisition/lcd_decode.h"

namespace {

constexpr std::size_t kMarkFirst = 16, kMarkCount = 4;
constexpr std::uint8_t kMark = 0x86;

std::uint8_t At(std::string_view bytes, std::size_t at) { return static_cast<std::uint8_t>(bytes[at]); }
bool Bit(std::string_view bytes, std::size_t at, std::uint8_t mask) { return (At(bytes, at) & mask) != 0; }

// The character a digit's segments (bits 7-1) show; 0 for a dark one, '?'
// for a pattern that is none of these.
char Character(std::uint8_t byte) {
  switch (byte >> 1) {
    case 0x00: return 0;
    case 0x20: return '-';
    case 0x5F: return '0';
    case 0x50: return '1';
    case 0x6D: return '2';
    case 0x7C: return '3';
    case 0x72: return '4';
    case 0x3E: return '5';
    case 0x3F: return '6';
    case 0x54: return '7';
    case 0x7F: return '8';
    case 0x7E: return '9';
    case 0x0F: return 'C';
    case 0x27: return 'F';
    case 0x0B: return 'L';
    case 0x79: return 'd';
    case 0x10: return 'i';
    case 0x39: return 'o';
    default: return '?';
  }
}

// The characters of a display, its decimal points among them, the dark
// ones left out.
Text Shown(std::string_view frame, std::size_t first, std::size_t count, bool withPoints) {
  Text text;
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint8_t byte = At(frame, first + i);
    if (withPoints && i > 0 && i < 5 && (byte & 1) != 0) text += '.';
    if (const char c = Character(byte); c != 0) text += c;
  }
  return text;
}

bool HasMarks(std::string_view bytes, std::size_t start) {
  for (std::size_t i = 0; i < kMarkCount; ++i)
    if (start + kMarkFirst + i < bytes.size() && At(bytes, start + kMarkFirst + i) != kMark) return false;
  return true;
}

}  // namespace

FrameSearch FindBm86xReply(std::string_view bytes, FrameSearchKind) {
  for (std::size_t start = 0; start < bytes.size(); ++start)
    if (HasMarks(bytes, start)) return FrameFrom(start, bytes.size() - start, kBm86xReplyLength);
  FrameSearch none;
  none.start = bytes.size();
  return none;
}

FrameReading ReadBm86xReply(std::string_view frame, const Text& previousRaw) {
  FrameReading reading;
  reading.raw = previousRaw;
  if (frame.size() != kBm86xReplyLength || !HasMarks(frame, 0)) return reading;

  // The main display; its last place shows a temperature's unit letter.
  const char last = Character(At(frame, 8));
  const char temperatureUnit = last == 'C' || last == 'F' ? last : 0;
  Text main = Shown(frame, 3, temperatureUnit != 0 ? 5 : 6, true);
  const bool overload = main.find("0L") != Text::npos || main.find("0.L") != Text::npos;
  std::int64_t count = 0;
  int decimals = 0, digits = 0;
  bool point = false;
  if (!overload) {
    for (char c : main) {
      if (c == '.' && !point) {
        point = true;
      } else if (c >= '0' && c <= '9') {
        count = count * 10 + (c - '0');
        ++digits;
        if (point) ++decimals;
      } else {
        return reading;  // a sign or letter within the number
      }
    }
    if (digits == 0) return reading;
  }

  MeterQuantity& q = reading.quantity;
  if (Bit(frame, 8, 0x01)) {
    q.unit = BaseUnit::Volt;
    q.quantity = Quantity::Voltage;
    if (Shown(frame, 10, 4, false) == "diod") q.flags |= meter_flag::kDiode;
  } else if (Bit(frame, 14, 0x80)) {
    q.unit = BaseUnit::Ampere;
    q.quantity = Quantity::Current;
  } else if (Bit(frame, 14, 0x20)) {
    q.unit = BaseUnit::Farad;
    q.quantity = Quantity::Capacitance;
  } else if (Bit(frame, 14, 0x10)) {
    return reading;  // conductance
  } else if (Bit(frame, 15, 0x01)) {
    q.unit = BaseUnit::Hertz;
    q.quantity = Quantity::Frequency;
  } else if (Bit(frame, 10, 0x01)) {
    q.unit = BaseUnit::Ohm;
    q.quantity = Quantity::Resistance;
    q.flags |= meter_flag::kContinuity;
  } else if (Bit(frame, 15, 0x10)) {
    q.unit = BaseUnit::Ohm;
    q.quantity = Quantity::Resistance;
  } else if (Bit(frame, 15, 0x02)) {
    return reading;  // dBm
  } else if (Bit(frame, 15, 0x80)) {
    q.unit = BaseUnit::Percent;
    q.quantity = Quantity::Percent;
  } else if (Bit(frame, 2, 0x0A) && temperatureUnit != 0) {
    q.unit = temperatureUnit == 'F' ? BaseUnit::Fahrenheit : BaseUnit::Celsius;
    q.quantity = Quantity::Temperature;
  }
  // The prefixes, a later one winning as the display shows one at a time.
  const struct {
    std::size_t byte;
    std::uint8_t mask;
    std::int8_t exponent;
  } prefixes[] = {{14, 0x40, -9}, {15, 0x08, -6}, {15, 0x04, -3}, {15, 0x40, 3}, {15, 0x20, 6}};
  for (const auto& p : prefixes)
    if (Bit(frame, p.byte, p.mask)) q.exponent = p.exponent;

  const bool dc = Bit(frame, 1, 0x10), ac = Bit(frame, 2, 0x01);
  q.coupling = dc && ac ? Coupling::AcDc : ac ? Coupling::Ac : dc ? Coupling::Dc : Coupling::None;
  std::uint8_t recording = At(frame, 1) & 0xE0;
  if (recording == 0xE0) recording = 0;
  const struct {
    bool lit;
    std::uint16_t flag;
  } marks[] = {
      {Bit(frame, 1, 0x01), meter_flag::kAutoRange}, {Bit(frame, 1, 0x08), meter_flag::kHold},
      {(recording & 0x20) != 0, meter_flag::kMax},   {(recording & 0x40) != 0, meter_flag::kMin},
      {Bit(frame, 3, 0x01), meter_flag::kRelative},  {Bit(frame, 9, 0x80), meter_flag::kLowBattery},
  };
  for (const auto& m : marks)
    if (m.lit) q.flags |= m.flag;

  if (overload) {
    // A whole reply the meter meant: it shows no number now, and is asked
    // again at the pace of any other request.
    reading.use = FrameUse::AskAgain;
    reading.value = kUndecodable;
    return reading;
  }
  const bool minus = Bit(frame, 2, 0x80);
  double divisor = 1;
  for (int i = 0; i < decimals; ++i) divisor *= 10;
  // -0.0000 keeps its sign, as with the LCD family.
  reading.value = static_cast<float>(static_cast<double>(count) / divisor * (minus ? -1.0 : 1.0));
  Text shownDigits;
  for (char c : main)
    if (c != '.') shownDigits += c;
  q.digits = ShownDigits(shownDigits, decimals, minus);
  reading.use = FrameUse::Value;
  return reading;
}
