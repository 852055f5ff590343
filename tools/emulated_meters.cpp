// The encoders of the emulated meters: what each sends for the curve's
// value, with the faults the options ask for.
#include "tools/emulated_meters.h"

#include <charconv>
#include <cmath>
#include <numbers>
#include <vector>

#include "tools/meter_encoding.h"
#include "tools/meter_options.h"

namespace emulator {

namespace {

bool Every(bool enabled, int every, long index) { return enabled && (index + 1) % every == 0; }

// Every 5th frame with --short loses 4 bytes from its middle: a torn frame.
std::string Torn(const Options& o, long index, std::string frame) {
  if (Every(o.shortReplies, 5, index)) frame.erase((frame.size() - 4) / 2, 4);
  return frame;
}

// The frame of a display of digit characters; `badDigit` darkens its third
// digit: the byte for it is ':', which the UT71x meters send for a dark
// digit and which no decoder takes for a number there. (A dark last digit
// would be a UT71x display of four digits, a number still.)
template <typename Display>
std::string TextFrame(const Options& o, long index, Display display, std::string (*encode)(const Display&)) {
  if (Every(o.badDigit, 3, index)) display.digits[2] = ':';
  return Torn(o, index, encode(display));
}

// An FS9922 meter's frame: the DC voltage, or with --diode the diode test,
// marked as the meter marks it.
std::string Fs9922FrameMarked(const Options& o, double seconds, long index, meter::DiodeMarking marking) {
  const double value = ShownValue(o, seconds, index);
  return TextFrame(o, index, o.diode ? meter::Fs9922DiodeDisplayFor(value, marking) : meter::Fs9922DisplayFor(value),
                   meter::EncodeFs9922Frame);
}

}  // namespace

const EmulatedMeter* EmulatedMeterNamed(std::string_view name) {
  for (const EmulatedMeter& row : kEmulatedMeters)
    if (row.name == name) return &row;
  return nullptr;
}

std::string NamesTaking(MeterOption option) {
  std::vector<std::string_view> names;
  for (const EmulatedMeter& row : kEmulatedMeters)
    if ((row.takes & option) != 0) names.push_back(row.name);
  std::string text;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) text += i + 1 == names.size() ? " and " : ", ";
    text += names[i];
  }
  return text;
}

double ShownValue(const Options& o, double seconds, long index) {
  const Curve& curve = o.curve;
  switch (curve.kind) {
    case CurveKind::Sine: return 2.0 + 1.5 * std::sin(2 * std::numbers::pi * seconds / 60);
    case CurveKind::Ramp: return 4.0 * std::fmod(seconds, 60) / 60;
    case CurveKind::Constant: return curve.constant;
    case CurveKind::List: return curve.list[static_cast<std::size_t>(index) % curve.list.size()];
  }
  return 0;
}

std::string Noise(int count, unsigned& state) {
  static const char kNoise[] = "#%&*+/<=>?@^_~!$";
  std::string out;
  for (int i = 0; i < count; ++i) {
    state = state * 1103515245u + 12345u;
    out += kNoise[(state >> 16) % (sizeof kNoise - 1)];
  }
  return out;
}

std::string MetexReply(const Options& o, double seconds, long index) {
  std::string reply = meter::MetexReply("DC ", ShownValue(o, seconds, index), "  V");
  if (Every(o.badDigit, 3, index)) reply.replace(3, 6, "  OL  ");
  if (Every(o.comma, 4, index)) {
    for (char& c : reply)
      if (c == '.') c = ',';
  }
  if (Every(o.blank, 6, index)) {
    reply.replace(0, 3, "   ");
    reply.replace(10, 3, "   ");
  }
  if (Every(o.shortReplies, 5, index)) reply.erase(4, 4);
  return reply;
}

// A dark digit after the decimal point, a wrong sum, 4 bytes lost from the
// middle.
std::string Bm86xReply(const Options& o, double seconds, long index) {
  meter::Bm86xDisplay display = meter::Bm86xDisplayFor(ShownValue(o, seconds, index));
  if (const std::size_t point = display.main.find('.');
      Every(o.badDigit, 3, index) && point != std::string::npos && point + 1 < display.main.size())
    display.main[point + 1] = ':';
  return Torn(o, index, meter::EncodeBm86xReply(display));
}

std::string Ut61ePlusReply(const Options& o, double seconds, long index) {
  meter::Ut61ePlusDisplay display = meter::Ut61ePlusDisplayFor(ShownValue(o, seconds, index));
  if (const std::size_t point = display.display.find('.');
      Every(o.badDigit, 3, index) && point != std::string::npos && point + 1 < display.display.size())
    display.display[point + 1] = ':';
  std::string reply = meter::EncodeUt61ePlusReply(display);
  if (Every(o.badSum, 4, index)) reply.back() = static_cast<char>(reply.back() ^ 0x01);
  return Torn(o, index, reply);
}

std::string Vc820Frame(const Options& o, double seconds, long index) {
  meter::LcdDisplay display = meter::LcdDisplayFor(ShownValue(o, seconds, index));
  // The RS232 symbol (bit 0 of byte 1): a meter lights it while its
  // interface sends, and readers such as sigrok take no frame without it.
  display.byte1 |= 0x1;
  if (Every(o.badDigit, 3, index)) display.keys[2] = meter::kLcdBlankKey;
  const meter::LcdFrameBytes bytes = meter::EncodeLcdFrame(display);
  return Torn(o, index, std::string(bytes.begin(), bytes.end()));
}

std::string Fs9922Frame(const Options& o, double seconds, long index) {
  return Fs9922FrameMarked(o, seconds, index, meter::DiodeMarking::VoltAndDiode);
}

std::string Vc830Frame(const Options& o, double seconds, long index) {
  return Fs9922FrameMarked(o, seconds, index, meter::DiodeMarking::Z1);
}

std::string Es51922Frame(const Options& o, double seconds, long index) {
  return TextFrame(o, index, meter::Es51922DisplayFor(ShownValue(o, seconds, index)), meter::EncodeEs51922Frame);
}

std::string Ut71xFrame(const Options& o, double seconds, long index) {
  return TextFrame(o, index, meter::Ut71xDisplayFor(ShownValue(o, seconds, index)), meter::EncodeUt71xFrame);
}

// The acknowledgement and the reading of the curve's value as a DC voltage;
// with --bad-digit every 3rd reading is the overload.
std::string Fluke18xReply(const Options& o, double seconds, long index) {
  const double volts = Every(o.badDigit, 3, index) ? 1e9 : ShownValue(o, seconds, index);
  return "0\r" + meter::Fluke18xLine(volts) + "\r";
}

std::string Fluke28xReply(const Options& o, double seconds, long index) {
  const double volts = Every(o.badDigit, 3, index) ? 1e9 : ShownValue(o, seconds, index);
  return "0\r" + meter::Fluke28xLine(volts) + "\r";
}

std::string AnswerCommand(const Options& o, double seconds, std::string_view command, long& readings) {
  if (command.empty()) return {};
  std::string upper(command);
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  const std::string_view request = o.meter->request;
  if (upper + "\r" == request) return o.meter->encode(o, seconds, readings++);
  if (upper == "ID") return "0\r" + std::string(o.meter->identity) + "\r";
  return "1\r";
}

namespace {

// The functions of --function, with the standard set's CONF? reply,
// Owon's FUNC1? reply and the CONF? replies of the U125x and the U127x
// (empty where the meter lacks the function).
struct FunctionReplies {
  std::string_view name;
  std::string_view scpi;
  std::string_view owon;
  std::string_view u125x;
  std::string_view u127x;
};
constexpr FunctionReplies kFunctionReplies[] = {
    // A DC function is written without its ":DC", as the Keysight meters write it.
    {"volt:dc", "\"VOLT +1.000000E+01,+3.000000E-06\"", "VOLT", "\"VOLT +5.000000E+00,+1.000000E-04\"", "\"V,0,DC\""},
    {"volt:ac", "\"VOLT:AC +1.000000E+01,+1.000000E-05\"", "VOLT AC", "\"VOLT:AC +5.000000E+00,+1.000000E-04\"",
     "\"V,0,AC\""},
    {"curr:dc", "\"CURR +1.000000E-01,+1.000000E-06\"", "CURR", "\"CURR +5.000000E+00,+1.000000E-04\"", "\"A,0,DC\""},
    {"curr:ac", "\"CURR:AC +1.000000E+00,+1.000000E-05\"", "CURR AC", "\"CURR:AC +5.000000E+00,+1.000000E-04\"",
     "\"A,0,AC\""},
    {"res", "\"RES +1.000000E+04,+1.000000E-03\"", "RES", "\"RES +5.000000E+03,+1.000000E-01\"", "\"RES,1\""},
    {"fres", "\"FRES +1.000000E+04,+1.000000E-03\"", "FRES", {}, {}},
    {"cap", "\"CAP +1.000000E-06,+1.000000E-09\"", "CAP", "\"CAP +1.000000E-05,+1.000000E-08\"", "\"CAP,2\""},
    {"freq", "\"FREQ +3.000000E+00,+3.000000E-06\"", "FREQ", "\"FREQ +9.999900E+03,+1.000000E-02\"", "\"FREQ,2,AC\""},
    {"per", "\"PER +1.000000E+01,+3.000000E-06\"", "PER", {}, {}},
    {"diod", "\"DIOD\"", "DIOD", "\"DIOD\"", "\"DIOD\""},
    {"cont", "\"CONT\"", "CONT", "\"CONT +5.000000E+02,+1.000000E-02\"", {}},
    {"temp", "\"TEMP THER,5000,+1.00000E+00,+1.00000E-01\"", "TEMP", "\"T1:K CEL\"", "\"TEMP\""},
};

const FunctionReplies* RepliesOf(std::string_view function) {
  for (const FunctionReplies& f : kFunctionReplies)
    if (f.name == function) return &f;
  return nullptr;
}

// The number as the meter writes it: `decimals` places, an exponent of at
// least two digits, a '+' before a positive number where `plus`.
std::string Scientific(double value, int decimals, bool plus) {
  char text[48];
  const auto written = std::to_chars(text, text + sizeof text, value, std::chars_format::scientific, decimals);
  std::string number(text, written.ptr);
  for (char& c : number)
    if (c == 'e') c = 'E';
  if (plus && value >= 0) number.insert(0, "+");
  return number;
}

// The n-th reading: every 3rd an overload with --overload; with --bad-digit
// every 3rd a number torn after its exponent's letter, which says no value.
std::string LineReading(const Options& o, double seconds, long index, int decimals, bool plus,
                        const char* overload, const char* lineEnd) {
  if (Every(o.overload, 3, index)) return std::string(overload) + lineEnd;
  std::string number = Scientific(ShownValue(o, seconds, index), decimals, plus);
  if (Every(o.badDigit, 3, index)) number.erase(number.find('E') + 1);
  return number + lineEnd;
}

}  // namespace

std::string ScpiReading(const Options& o, double seconds, long index) {
  return LineReading(o, seconds, index, 8, true, "+9.90000000E+37", "\n");
}

// The Owon ends its lines in CR LF.
std::string OwonReading(const Options& o, double seconds, long index) {
  return LineReading(o, seconds, index, 6, false, "1E+9", "\r\n");
}

// The handhelds end their lines in CR LF.
std::string U12xxReading(const Options& o, double seconds, long index) {
  return LineReading(o, seconds, index, 8, true, "+9.90000000E+37", "\r\n");
}

namespace {

// The reply in the column `column` of `function`'s row, with `lineEnd`;
// empty where the meter lacks the function.
std::string FunctionReply(std::string_view function, std::string_view FunctionReplies::*column,
                          const char* lineEnd) {
  const FunctionReplies* f = RepliesOf(function);
  return f == nullptr || (f->*column).empty() ? std::string() : std::string(f->*column) + lineEnd;
}

}  // namespace

std::string ScpiFunction(std::string_view function) { return FunctionReply(function, &FunctionReplies::scpi, "\n"); }

std::string OwonFunction(std::string_view function) {
  return FunctionReply(function, &FunctionReplies::owon, "\r\n");
}

std::string U125xFunction(std::string_view function) {
  return FunctionReply(function, &FunctionReplies::u125x, "\r\n");
}

std::string U127xFunction(std::string_view function) {
  return FunctionReply(function, &FunctionReplies::u127x, "\r\n");
}

bool KnownFunction(std::string_view function) { return RepliesOf(function) != nullptr; }

bool KnownFunction(const LineDialect& lines, std::string_view function) {
  return !lines.functionReply(function).empty();
}

}  // namespace emulator
