// The base units of the published samples: the table of unit texts, every
// unit text each meter family's decoder can give, and the exact decimal
// shift of a number text.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>
#include <string>

#include "acquisition/es51922_decode.h"
#include "acquisition/fs9922_decode.h"
#include "acquisition/lcd_decode.h"
#include "acquisition/meter_table.h"
#include "acquisition/metex_reply.h"
#include "acquisition/ut61eplus_decode.h"
#include "acquisition/ut71x_decode.h"
#include "linux/publish_units.h"

namespace {

std::string Shown(const char* utf8) { return utf8 == nullptr ? "null" : utf8; }

// What a unit text on the screen says, read by eye: the prefix and the
// symbol of each family's texts, and the Metex replies' own words. The
// oracle the published fields are checked against.
struct Said {
  bool known = false;
  int exponent = 0;
  std::string unit = "null";
  std::string quantity = "null";
};

Said ReadByEye(const std::string& text) {
  static const std::map<std::string, std::pair<std::string, std::string>> symbols = {
      {"V", {"V", "voltage"}},         {"\xEB", {"V", "voltage"}},  // δ: the diode test
      {"A", {"A", "current"}},         {"\xEA", {"\xCE\xA9", "resistance"}},
      {"Ohm", {"\xCE\xA9", "resistance"}},
      {"F", {"F", "capacitance"}},     {"Hz", {"Hz", "frequency"}},
      {"\xF8" "C", {"\xC2\xB0" "C", "temperature"}}, {"\xF8" "F", {"\xC2\xB0" "F", "temperature"}},
      {"%", {"%", "percent"}},         {"W", {"W", "power"}},
      {"HF", {"null", "gain"}},
  };
  static const std::map<char, int> prefixes = {{'n', -9}, {'\xE6', -6}, {'u', -6}, {'m', -3},
                                               {'K', 3},  {'k', 3},      {'M', 6}};
  Said said;
  const std::size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) {
    said.known = true;
    return said;
  }
  std::string word = text.substr(first, text.find_last_not_of(' ') + 1 - first);
  if (auto p = prefixes.find(word[0]); p != prefixes.end() && symbols.count(word) == 0) {
    said.exponent = p->second;
    word.erase(0, 1);
    if (word.empty()) {
      said.known = true;
      return said;
    }
  }
  const auto symbol = symbols.find(word);
  if (symbol == symbols.end()) return Said{};
  said.known = true;
  said.unit = symbol->second.first;
  said.quantity = symbol->second.second;
  return said;
}

MeterQuantity Q(int exponent, BaseUnit unit, Quantity quantity, std::uint16_t flags = 0) {
  MeterQuantity q;
  q.exponent = static_cast<std::int8_t>(exponent);
  q.unit = unit;
  q.quantity = quantity;
  q.flags = flags;
  return q;
}

TEST(PublishedUnits, AQuantityShowsAndPublishesAsOne) {
  const struct {
    MeterQuantity quantity;
    const char* text;  // code page 437
    int exponent;
    const char* unit;
    const char* name;
  } cases[] = {
      {Q(0, BaseUnit::Volt, Quantity::Voltage), " V ", 0, "V", "voltage"},
      {Q(-3, BaseUnit::Volt, Quantity::Voltage), "mV ", -3, "V", "voltage"},
      {Q(-6, BaseUnit::Ampere, Quantity::Current), "\xE6" "A ", -6, "A", "current"},
      {Q(3, BaseUnit::Ohm, Quantity::Resistance), "K\xEA ", 3, "\xCE\xA9", "resistance"},
      {Q(6, BaseUnit::Ohm, Quantity::Resistance, meter_flag::kContinuity), "M\xEA ", 6, "\xCE\xA9", "resistance"},
      {Q(-9, BaseUnit::Farad, Quantity::Capacitance), "nF ", -9, "F", "capacitance"},
      {Q(6, BaseUnit::Hertz, Quantity::Frequency), "MHz", 6, "Hz", "frequency"},
      {Q(0, BaseUnit::Celsius, Quantity::Temperature), " \xF8" "C", 0, "\xC2\xB0" "C", "temperature"},
      {Q(0, BaseUnit::Fahrenheit, Quantity::Temperature), " \xF8" "F", 0, "\xC2\xB0" "F", "temperature"},
      {Q(0, BaseUnit::Volt, Quantity::Voltage, meter_flag::kDiode), " \xEB ", 0, "V", "voltage"},
      {Q(0, BaseUnit::Percent, Quantity::Percent), " % ", 0, "%", "percent"},
      {Q(0, BaseUnit::None, Quantity::Gain), " HF", 0, nullptr, "gain"},  // hFE: a ratio
      {Q(0, BaseUnit::Watt, Quantity::Power), " W ", 0, "W", "power"},
      // No unit shown, or a prefix alone.
      {Q(0, BaseUnit::None, Quantity::None), "   ", 0, nullptr, nullptr},
      {Q(3, BaseUnit::None, Quantity::None), "K  ", 3, nullptr, nullptr},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(UnitText(c.quantity), c.text) << c.text;
    const PublishedUnit published = PublishedUnitOf(c.quantity);
    EXPECT_EQ(published.exponent, c.exponent) << c.text;
    EXPECT_EQ(Shown(published.unit), Shown(c.unit)) << c.text;
    EXPECT_EQ(Shown(published.quantity), Shown(c.name)) << c.text;
  }
  const struct {
    Coupling coupling;
    const char* text;
  } modes[] = {{Coupling::None, "   "}, {Coupling::Dc, "DC "}, {Coupling::Ac, "AC "}, {Coupling::AcDc, "AC "}};
  for (const auto& m : modes) {
    MeterQuantity q;
    q.coupling = m.coupling;
    EXPECT_EQ(ModeText(q), m.text);
  }
}

// Every unit text a decoder gives for some frame, found by trying every
// value of the bytes that choose the function, the range and the symbols.
// Each reading a decoder gives, once per unit text and quantity, with the
// unit as the meter shows it: the screen's unit text, or a Metex meter's
// whole unit word, whose prefix the screen's three characters may lose
// ("kOhm" shows as "Ohm").
using Readings = std::map<std::string, std::pair<std::string, MeterQuantity>>;

void Collect(Readings& texts, const FrameReading& reading, const std::string& word = {}) {
  if (reading.use == FrameUse::Undecodable) return;
  const PublishedUnit p = PublishedUnitOf(reading.quantity);
  const std::string shown = word.empty() ? reading.Unit() : word;
  texts.emplace(shown + "|" + Shown(p.unit) + "|" + Shown(p.quantity) + "|" + std::to_string(p.exponent),
                std::make_pair(shown, reading.quantity));
}

Readings EveryLcdText() {
  Readings texts;
  // Bytes 10 and 11 hold the prefixes, 12 to 14 the units, in their lower
  // four bits; the digits show 0.000.
  const int base[14] = {0x14, 0x27, 0x3D, 0x4F, 0x5D, 0x67, 0x7D, 0x87, 0x9D, 0xA0, 0xB0, 0xC0, 0xD0, 0xE0};
  for (int prefixes = 0; prefixes < 256; ++prefixes) {
    for (int unitByte = 11; unitByte <= 13; ++unitByte) {
      for (int flags = 0; flags < 16; ++flags) {
        std::string frame;
        for (int n = 0; n < 14; ++n) frame += static_cast<char>(base[n]);
        frame[9] = static_cast<char>(0xA0 | (prefixes & 15));
        frame[10] = static_cast<char>(0xB0 | (prefixes >> 4));
        frame[static_cast<std::size_t>(unitByte)] = static_cast<char>(base[unitByte] | flags);
        Collect(texts, ReadLcdFrame(frame, ""));
      }
    }
  }
  return texts;
}

Readings EveryFs9922Text() {
  Readings texts;
  for (int limits : {0, 0x02})
    for (int prefix = 0; prefix < 256; ++prefix)
      for (int unit = 0; unit < 256; ++unit) {
        std::string frame = "+1234 1";
        for (int b : {0x10, limits, prefix, unit, 0}) frame += static_cast<char>(b);
        Collect(texts, ReadFs9922Frame(frame + "\r\n", ""));
      }
  return texts;
}

// The families whose bytes are characters 0x30-0x3F: each chooser byte
// through its sixteen values.
void EveryChoice(const std::string& base, const std::vector<std::size_t>& choosers, std::size_t at,
                 std::string& frame, const std::function<void(const std::string&)>& read) {
  if (at == choosers.size()) {
    read(frame);
    return;
  }
  for (int v = 0x30; v <= 0x3F; ++v) {
    frame[choosers[at]] = static_cast<char>(v);
    EveryChoice(base, choosers, at + 1, frame, read);
  }
}

Readings EveryTextOf(const std::string& base, const std::vector<std::size_t>& choosers,
                                  const std::function<FrameReading(const std::string&)>& parse) {
  Readings texts;
  std::string frame = base;
  EveryChoice(base, choosers, 0, frame, [&](const std::string& f) { Collect(texts, parse(f)); });
  return texts;
}

// Replies with each unit word a Metex meter writes, in each mode.
Readings EveryMetexText() {
  Readings texts;
  for (const char* mode : {"DC ", "AC ", "OH ", "   "})
    for (const char* unit : {"   V", "  mV", "  kV", "   A", "  mA", "  uA", " Ohm", "kOhm", "MOhm", "  nF", "  uF",
                             "  Hz", " kHz", " MHz"})
      Collect(texts, ReadMetexReply(std::string(mode) + " 1.234" + unit + "\r", ""), unit);
  return texts;
}

Readings EveryUt61ePlusText() {
  Readings texts;
  for (int function = 0; function < 256; ++function)
    for (char range = '0'; range <= '?'; ++range)
      for (char coupling : {'0', '8'}) {
        std::string reply = "\xAB\xCD\x10";
        reply += static_cast<char>(function);
        reply += range;
        reply += "  1.234";
        reply += std::string(2, '\0');
        reply += "00";
        reply += coupling;
        unsigned sum = 0;
        for (unsigned char c : reply) sum += c;
        reply += static_cast<char>(sum >> 8);
        reply += static_cast<char>(sum & 0xFF);
        Collect(texts, ReadUt61ePlusReply(reply, ""));
      }
  return texts;
}

TEST(BaseUnits, EveryTextEveryDecoderGives) {
  const struct {
    const char* family;
    Readings texts;
  } families[] = {
      {"VC820 (FS9721)", EveryLcdText()},
      {"FS9922", EveryFs9922Text()},
      // Range, five digits, function, status, four options.
      {"ES51922", EveryTextOf("012345;00000\r\n", {0, 6, 7, 10},
                              [](const std::string& f) { return ReadEs51922Frame(f, ""); })},
      // Five digits, range, function, status, signs.
      {"UT71x", EveryTextOf("12345112\x31\r\n", {5, 6, 7, 8},
                            [](const std::string& f) { return ReadUt71xFrame(f, ""); })},
      {"UT61E+", EveryUt61ePlusText()},
      // Metex meters send their own words.
      {"Metex", EveryMetexText()},
  };
  for (const auto& family : families) {
    EXPECT_FALSE(family.texts.empty()) << family.family << ": no frame was read";
    for (const auto& [key, reading] : family.texts) {
      const auto& [text, quantity] = reading;
      const Said said = ReadByEye(text);
      EXPECT_TRUE(said.known) << family.family << " shows \"" << text << "\", which reads as no unit";
      const PublishedUnit published = PublishedUnitOf(quantity);
      EXPECT_EQ(said.exponent, published.exponent) << family.family << ": \"" << text << "\"";
      EXPECT_EQ(said.unit, Shown(published.unit)) << family.family << ": \"" << text << "\"";
      EXPECT_EQ(said.quantity, Shown(published.quantity)) << family.family << ": \"" << text << "\"";
      // The mode shown and the coupling agree.
      const std::string mode = ModeText(quantity);
      if (!quantity.ownWords) {
        EXPECT_EQ(mode == "DC ", quantity.coupling == Coupling::Dc) << family.family << ": \"" << text << "\"";
        EXPECT_EQ(mode == "   ", quantity.coupling == Coupling::None) << family.family << ": \"" << text << "\"";
      }
      // The diode's symbol and the diode flag go together.
      EXPECT_EQ(text.find('\xEB') != std::string::npos, quantity.Has(meter_flag::kDiode) && !quantity.ownWords)
          << family.family << ": \"" << text << "\"";
    }
  }
}

// The status and the summary name the meter by its row's name: every row
// has one, and no two rows share it.
TEST(MeterNames, EveryRowHasAPublishedName) {
  std::set<std::string> names;
  for (const MeterModel& model : kMeterModels) {
    EXPECT_STRNE(model.publishName, "") << model.key;
    EXPECT_TRUE(names.insert(model.publishName).second) << model.publishName;
  }
}

TEST(BaseUnits, ExactDecimalShifts) {
  const struct {
    const char* number;
    int exponent;
    const char* shifted;
  } cases[] = {
      {"12.3", -3, "0.0123"},    {"250", -3, "0.25"},       {"2.5", 0, "2.5"},         {"-0.5", 3, "-500"},
      {"1.5E+07", 0, "15000000"}, {"1.5E+07", 15, "1.5E22"}, {"1.234", 3, "1234"},     {"47.12", -9, "4.712E-8"},
      {"-0", -3, "-0"},          {"0", 6, "0"},             {"0.000", -3, "0"},       {"1000", -6, "0.001"},
      {"1.5E-03", -3, "0.0000015"}, {"null", -3, "null"},   {"-399.9", -3, "-0.3999"}, {"7", 21, "7E21"},
  };
  for (const auto& c : cases) EXPECT_EQ(ShiftedNumber(c.number, c.exponent), c.shifted) << c.number << " " << c.exponent;
}

}  // namespace
