// Decoding of the display-segment frames of the VC820/VC840, DT9062/DT4000ZC
// family. A frame mirrors the meter's liquid-crystal display: four digits of
// seven segments, the sign, three decimal points and the mode, prefix and
// unit symbols. Only the lower four bits of each byte carry flags.
#include "acquisition/lcd_decode.h"

namespace {

// Flag bits within the lower nibble of a frame byte.
constexpr int kBit1 = 2, kBit2 = 4, kBit3 = 8;

bool Flag(const LcdFrame& frameBytes, int byte, int bit) { return (frameBytes[byte] & bit) != 0; }

// Segment key (bits 0-2 of the digit's first byte, bits 0-3 of its second
// byte above them) of each digit 0..9 as the display lights it.
struct SegmentKey {
  int key;
  std::int16_t digit;
};
constexpr SegmentKey kSegmentKeys[] = {
    {111, 0},  // first 111, second 1101
    {40, 1},   // first 000, second 0101
    {93, 2},   // first 101, second 1011
    {121, 3},  // first 001, second 1111
    {58, 4},   // first 010, second 0111
    {115, 5},  // first 011, second 1110
    {119, 6},  // first 111, second 1110
    {41, 7},   // first 001, second 0101
    {127, 8},  // first 111, second 1111
    {123, 9},  // first 011, second 1111
};


}  // namespace

std::int16_t DecodeDigit(std::int16_t first, std::int16_t second) {
  const int key = first % 8 + second % 16 * 8;
  for (const SegmentKey& entry : kSegmentKeys) {
    if (entry.key == key) return entry.digit;
  }
  return -1;
}

float DecodeLcdValue(const LcdFrame& frameBytes) {
  // Digits from the thousands (bytes 2, 3) down to the units (bytes 8, 9);
  // the first pattern that is no digit makes the whole frame undecodable.
  int total = 0;
  for (int position = 0; position < 4; ++position) {
    const int firstByte = 2 + 2 * position;
    const std::int16_t digit = DecodeDigit(frameBytes[firstByte], frameBytes[firstByte + 1]);
    if (digit < 0) return kUndecodable;
    total = total * 10 + digit;
  }
  const double sign = Flag(frameBytes, 2, kBit3) ? -1.0 : 1.0;
  // Decimal points; a point further left overrides one further right.
  double divisor = 1;
  if (Flag(frameBytes, 8, kBit3)) divisor = 10;
  if (Flag(frameBytes, 6, kBit3)) divisor = 100;
  if (Flag(frameBytes, 4, kBit3)) divisor = 1000;
  // -0.000 keeps its sign: 0 × -1 is a negative zero.
  return static_cast<float>(total * sign / divisor);
}

MeterQuantity LcdQuantity(const LcdFrame& frameBytes) {
  MeterQuantity q;
  if (Flag(frameBytes, 1, kBit2)) q.coupling = Coupling::Dc;
  if (Flag(frameBytes, 1, kBit3)) q.coupling = Coupling::Ac;
  // In the order applied; within each group the last set flag wins. The
  // blank of byte 11 lights no prefix.
  struct Prefix {
    int byte;
    int bit;
    std::int8_t exponent;
  };
  static constexpr Prefix prefixes[] = {
      {10, kBit1, 3}, {10, kBit2, -9}, {10, kBit3, -6}, {11, kBit1, 6}, {11, kBit2, 0}, {11, kBit3, -3},
  };
  for (const Prefix& p : prefixes)
    if (Flag(frameBytes, p.byte, p.bit)) q.exponent = p.exponent;
  struct Symbol {
    int byte;
    int bit;
    BaseUnit unit;
    Quantity quantity;
    std::uint16_t flags;
  };
  // The diode's symbol shows a voltage; a unit lit after it wins.
  static constexpr Symbol units[] = {
      {12, kBit1, BaseUnit::Volt, Quantity::Voltage, meter_flag::kDiode},
      {12, kBit2, BaseUnit::Ohm, Quantity::Resistance, 0},
      {12, kBit3, BaseUnit::Farad, Quantity::Capacitance, 0},
      {13, kBit1, BaseUnit::Hertz, Quantity::Frequency, 0},
      {13, kBit2, BaseUnit::Volt, Quantity::Voltage, 0},
      {13, kBit3, BaseUnit::Ampere, Quantity::Current, 0},
      {14, kBit1, BaseUnit::None, Quantity::Gain, 0},
      {14, kBit2, BaseUnit::Celsius, Quantity::Temperature, 0},
  };
  const Symbol* lit = nullptr;
  for (const Symbol& s : units)
    if (Flag(frameBytes, s.byte, s.bit)) lit = &s;
  if (lit != nullptr) {
    q.unit = lit->unit;
    q.quantity = lit->quantity;
    q.flags = lit->flags;
  }
  if (Flag(frameBytes, 1, kBit1)) q.flags |= meter_flag::kAutoRange;
  if (Flag(frameBytes, 12, 1)) q.flags |= meter_flag::kHold;
  if (Flag(frameBytes, 13, 1)) q.flags |= meter_flag::kLowBattery;
  if (Flag(frameBytes, 11, 1)) q.flags |= meter_flag::kContinuity;
  return q;
}

Text LcdDigits(const LcdFrame& frameBytes) {
  Text digits;
  for (int position = 0; position < 4; ++position) {
    const int firstByte = 2 + 2 * position;
    digits += static_cast<char>('0' + DecodeDigit(frameBytes[firstByte], frameBytes[firstByte + 1]));
  }
  int decimals = 0;
  if (Flag(frameBytes, 8, kBit3)) decimals = 1;
  if (Flag(frameBytes, 6, kBit3)) decimals = 2;
  if (Flag(frameBytes, 4, kBit3)) decimals = 3;
  return ShownDigits(digits, decimals, Flag(frameBytes, 2, kBit3));
}

Text LcdModeText(const LcdFrame& frameBytes) { return ModeText(LcdQuantity(frameBytes)); }

Text LcdUnitText(const LcdFrame& frameBytes) { return UnitText(LcdQuantity(frameBytes)); }

bool LcdFrameAssembler::Feed(std::uint8_t byte) {
  const int index = byte / 16;
  if (index == have + 1) {
    frame[static_cast<std::size_t>(++have)] = byte;
  } else {
    have = index == 1 ? 1 : 0;
    if (have == 1) frame[1] = byte;
  }
  if (have < static_cast<int>(frame.size()) - 1) return false;
  have = 0;
  return true;
}

namespace {

int Index(char byte) { return static_cast<std::uint8_t>(byte) / 16; }

}  // namespace

FrameSearch FindLcdFrame(std::string_view bytes, FrameSearchKind kind) {
  FrameSearch search;
  std::size_t begunAt = bytes.size();
  if (kind == FrameSearchKind::First) {
    begunAt = 0;
    while (begunAt < bytes.size() && Index(bytes[begunAt]) != 1) ++begunAt;
  } else {
    LcdFrameAssembler assembler;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      if (assembler.Feed(static_cast<std::uint8_t>(bytes[i]))) {
        search.start = i + 1 - kLcdFrameLength;
        search.whole = true;
        search.length = kLcdFrameLength;
        return search;
      }
    }
    // The frame begun is the assembler's last bytes; the ones before it
    // would lead it to the same place again.
    begunAt = bytes.size() - static_cast<std::size_t>(assembler.have);
  }
  search.start = begunAt;
  const std::size_t have = bytes.size() - begunAt;
  if (have >= kLcdFrameLength) {
    search.whole = true;
    search.length = kLcdFrameLength;
  } else if (have > 0) {
    search.begun = true;
    search.missing = kLcdFrameLength - have;
  }
  return search;
}

FrameReading ReadLcdFrame(std::string_view frame, const Text& previousRaw) {
  LcdFrame frameBytes{};
  for (std::size_t i = 0; i < kLcdFrameLength && i < frame.size(); ++i)
    frameBytes[i + 1] = static_cast<std::uint8_t>(frame[i]);
  FrameReading reading;
  reading.raw = previousRaw;
  reading.value = DecodeLcdValue(frameBytes);
  if (reading.value == kUndecodable) return reading;
  reading.use = FrameUse::Value;
  reading.quantity = LcdQuantity(frameBytes);
  reading.quantity.digits = LcdDigits(frameBytes);
  return reading;
}
