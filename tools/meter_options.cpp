// The meter emulator's options and its help text.
#include "tools/meter_options.h"

#include <getopt.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string_view>

namespace emulator {

const char* const kHelp =
    "Usage: qelvo-meter [OPTION]...\n"
    "Emulates a multimeter on a pseudo-terminal, or behind a USB-HID cable. The\n"
    "first line on stdout is the path to give Qelvo (qelvo --com1 PATH): the\n"
    "terminal's, or the cable stand-in's socket.\n"
    "\n"
    "Meter:\n"
    "  --type metex        Metex meter (default): answers each request \"D\" with a\n"
    "                      14-character reply such as \"DC  1.234   V\" and CR\n"
    "                      (Qelvo meter types 1-3: 600, 1200, 9600 baud)\n"
    "  --type vc820        VC820/VC840, DT9062/DT4000ZC family: streams 14-byte\n"
    "                      display frames without request, about 240 bytes/s\n"
    "                      (Qelvo meter type 4, 2400 baud)\n"
    "  --type fs9922       FS9922 family (UNI-T UT61B/C/D): a\n"
    "                      14-byte text frame three times a second, 4000 counts\n"
    "                      (Qelvo meter type 5, 2400 baud 8N1)\n"
    "  --type vc830        Voltcraft VC830, an FS9922 meter: the fs9922's line and\n"
    "                      frames (Qelvo meter type A), but its diode test\n"
    "                      marked by its own symbol (--diode)\n"
    "  --type es51922      ES51922 (UNI-T UT61E): a 14-byte frame twice a second,\n"
    "                      22000 counts (Qelvo meter type 6, 19200 baud 7O1)\n"
    "  --type ut71x        UT71x family (UNI-T UT71A-E, Voltcraft VC920/VC940/\n"
    "                      VC960): an 11-byte frame every 0.4 s, 40000 counts\n"
    "                      (Qelvo meter type 7, 2400 baud 7O1)\n"
    "  --type ut61eplus    UT61E+ family (UNI-T UT61B+/D+/E+, UT161B/D/E): answers\n"
    "                      each request AB CD 03 5E 01 D9 with a 19-byte reply,\n"
    "                      22000 counts (Qelvo meter type 8, 9600 baud 8N1)\n"
    "  --type fluke18x     Fluke 187/189: answers each command line: \"QM\" CR with\n"
    "                      \"0\" CR and a reading such as \"QM,+1.2345 V DC\" CR,\n"
    "                      \"ID\" with its identity, any other with \"1\" CR\n"
    "                      (Qelvo meter type D, 9600 baud 8N1)\n"
    "  --type fluke28x     Fluke 287/289: the same, its reading such as\n"
    "                      \"1.2345E0,VDC,NORMAL,NONE\" (Qelvo meter type F,\n"
    "                      115200 baud 8N1)\n"
    "  --type bm86x        Brymen BM867s/BM869s: answers each request 00 86 66\n"
    "                      with a 24-byte reply of its display's segments,\n"
    "                      50000 counts (Qelvo meter type G; with --cable bu86x\n"
    "                      or on a pseudo-terminal)\n"
    "  --type scpi         SCPI bench meter (Keysight 34465A and the like): answers\n"
    "                      each request line *IDN?, CONF? (its function) and\n"
    "                      READ? (a reading such as +1.23456789E+00) with a\n"
    "                      line; other lines get no answer (Qelvo meter type B,\n"
    "                      9600 baud 8N1)\n"
    "  --type owon         Owon XDM1041/XDM2041: *IDN?, FUNC1? and MEAS1? (a\n"
    "                      reading such as -1.234567E-03), replies ending in\n"
    "                      CR LF (Qelvo meter type C, 115200 baud 8N1)\n"
    "  --type u125x        Agilent U1252A, a U12xx handheld on its IR-USB cable:\n"
    "                      *IDN?, CONF? (\"VOLT +5.000000E+00,+1.000000E-04\")\n"
    "                      and FETC? (+1.23456780E+00), replies ending in CR LF;\n"
    "                      STAT? is answered with a status of all zeros, for\n"
    "                      sigrok-cli's agilent-dmm (Qelvo meter type H, 9600\n"
    "                      baud 8N1)\n"
    "  --type u127x        Agilent U1272A: the same, CONF? such as \"V,0,DC\"\n"
    "  --baud N            pace of the Metex reply bytes: 600, 1200 or 9600\n"
    "                      (default 9600; the line speed itself is not emulated)\n"
    "  --delay SECONDS     Metex, ut61eplus, fluke18x, fluke28x, bm86x: time from\n"
    "                      the request to the reply (default 0.1)\n"
    "  --curve CURVE       the values shown (default sine):\n"
    "                        sine            0.5 to 3.5 volts, period 60 s\n"
    "                        ramp            0 to 4 volts in 60 s, again and again\n"
    "                        constant[:X]    always X (default 1.234)\n"
    "                        list:A,B,...    one value per reply or frame, in turn\n"
    "                      fs9922, vc830, es51922, ut71x: the values are DC\n"
    "                      volts, and the display always ranges automatically\n"
    "                      as the meter's does: list:0.25,2.5 shows 250.0 mV,\n"
    "                      then 2.500 V on the fs9922 (0.2500 V on the es51922,\n"
    "                      whose millivolts end at 220.00 mV); beyond 1000 V\n"
    "                      it shows its overload. The ut61eplus ranges within\n"
    "                      its volt function: 0.2500 V, then 2.500 V; the\n"
    "                      fluke18x and fluke28x (50000 counts) are turned to\n"
    "                      their millivolt function below 0.5 V: 250.00 mV,\n"
    "                      then 2.5000 V\n"
    "  --function LIST     scpi, owon, u125x, u127x: the functions from the times\n"
    "                      given, as\n"
    "                      F@SECONDS,... (default volt:dc@0): volt:dc, volt:ac,\n"
    "                      curr:dc, curr:ac, res, fres, cap, freq, per, diod,\n"
    "                      cont, temp (the u125x has no fres and per, the\n"
    "                      u127x no fres, per and cont); the values are the\n"
    "                      curve's in the function's base unit\n"
    "  --idn TEXT          scpi, owon, u125x, u127x: the reply to *IDN? (default\n"
    "                      \"Keysight Technologies,34465A,MY00000000,A.03.01\",\n"
    "                      \"OWON,XDM1041,2104135,V3.1.2,2\", \"Agilent\n"
    "                      Technologies,U1252A,MY00000000,V2.13\" and\n"
    "                      \"...,U1272A,MY00000000,V1.10\")\n"
    "  --log-requests FILE scpi, owon, u125x, u127x: append every request line\n"
    "                      heard to FILE\n"
    "  --diode             fs9922, vc830: the diode test instead of the DC\n"
    "                      voltage, the values in volts in the 4 V range (d.ddd);\n"
    "                      the fs9922 lights its volt and diode symbols, the\n"
    "                      vc830 only its user symbol z1 (bit 7 of byte 8)\n"
    "\n"
    "Cable:\n"
    "  --cable MODEL       the meter behind a USB-HID cable instead of a serial\n"
    "                      line: ch9325 or he2325u (UNI-T UT-D04), cp2110\n"
    "                      (UNI-T UT-D09), victor (Victor 70C/86C, with --type\n"
    "                      fs9922 or vc830 only), bu86x (Brymen BU-86X, with\n"
    "                      --type bm86x only). A SOCK_SEQPACKET socket\n"
    "                      stands in for the cable; the meter's bytes flow once\n"
    "                      the program has set the cable up for the meter's\n"
    "                      line, and each feature report it sends is shown on\n"
    "                      stderr\n"
    "  --usbtmc            the meter as a USBTMC instrument (a bench meter on\n"
    "                      USB) instead of on a serial line, for the meters\n"
    "                      whose requests are lines: a SOCK_SEQPACKET socket\n"
    "                      stands in for its /dev/usbtmcN node, each message\n"
    "                      one request line or one reply line\n"
    "  --tcp PORT          the meter on the LAN instead of a serial line: it\n"
    "                      listens on PORT of 127.0.0.1 (0: a free port) and\n"
    "                      takes one connection at a time; the line's address,\n"
    "                      tcp://127.0.0.1:PORT, is printed in place of the\n"
    "                      terminal's. Unplugging (--reopen, SIGUSR1) drops the\n"
    "                      connection and stops listening until plugged back in\n"
    "  --socket PATH       where the stand-in's socket is made (default: in a\n"
    "                      new private directory under /tmp)\n"
    "\n"
    "Faults:\n"
    "  --garbage N         N noise bytes before each Metex reply, or between\n"
    "                      streamed frames\n"
    "  --short             every 5th Metex reply loses 4 characters, every 5th\n"
    "                      streamed frame 4 bytes from its middle (a torn frame)\n"
    "  --comma             every 4th Metex reply has a decimal comma\n"
    "  --blank             every 6th Metex reply has blank mode and unit fields\n"
    "  --bad-digit         every 3rd reply or frame shows no number (Metex: \"OL\",\n"
    "                      VC820: a blank digit; fs9922, es51922, ut71x,\n"
    "                      ut61eplus: a digit byte ':'; fluke18x, fluke28x:\n"
    "                      the overload, \"Out of range\" or OL; scpi, owon,\n"
    "                      u125x, u127x: a number torn after its E)\n"
    "  --overload          scpi, owon, u125x, u127x: every 3rd reading is the\n"
    "                      overload (+9.90000000E+37; Owon: 1E+9)\n"
    "  --bad-sum           ut61eplus: every 4th reply with a wrong sum\n"
    "  --parity-bit        es51922, ut71x: every byte with its odd-parity bit as\n"
    "                      bit 7, as some USB-serial adapters and the UT-D04\n"
    "                      cable (ch9325, he2325u) deliver a 7O1 line\n"
    "  --silence N@AT      send nothing for N seconds from AT seconds after the\n"
    "                      start (may be given more than once)\n"
    "  --reopen N@AT       vanish AT seconds after the start, as an unplugged\n"
    "                      adapter does: the pseudo-terminal is closed (its path\n"
    "                      disappears, the program sees I/O errors); N seconds\n"
    "                      later a new one is created and its path printed as a\n"
    "                      new line on stdout. With --link the link follows it.\n"
    "                      A cable's stand-in closes its connection and removes\n"
    "                      its socket, and later makes it anew at the same path.\n"
    "  --link PATH         keep a symbolic link PATH to the current terminal (or\n"
    "                      the stand-in's socket), a stable name across a\n"
    "                      reopen: removed while the line is unplugged or away,\n"
    "                      made anew when it is back, and removed at exit\n"
    "\n"
    "  --help              this text\n"
    "  --version           the version\n"
    "\n"
    "  --usr1 unplug|silence  what SIGUSR1 does (default unplug): unplug the\n"
    "                      line at once as --reopen does, or fall silent on it\n"
    "\n"
    "SIGUSR2 undoes SIGUSR1: the line is plugged back in (a new terminal, or the\n"
    "cable's socket made anew; its path printed on stdout), or the meter speaks\n"
    "again. Ends cleanly on SIGINT or SIGTERM.\n"
    "\n"
    "See man qelvo-meter.\n";

meter::MeterLine LineOf(const Options& o) {
  meter::MeterLine line = o.meter->line;
  if ((o.meter->takes & kTakesBaud) != 0) line.baud = o.baud;
  return line;
}

double ByteSeconds(const Options& o) {
  // On the LAN a reply or a frame goes out whole, as a meter's network
  // stack sends it.
  if (o.tcpPort >= 0) return 0;
  const meter::MeterLine line = LineOf(o);
  const int bits = 1 + line.dataBits + (line.parity == 'N' ? 0 : 1) + line.stopBits;
  return bits / static_cast<double>(line.baud);
}

namespace {

std::optional<double> ParseNumber(std::string_view text) {
  double value = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (ec != std::errc() || ptr != end || !std::isfinite(value)) return std::nullopt;
  return value;
}

std::optional<Curve> ParseCurve(std::string_view text) {
  Curve curve;
  if (text == "sine") return curve;
  if (text == "ramp") {
    curve.kind = CurveKind::Ramp;
    return curve;
  }
  if (text == "constant") {
    curve.kind = CurveKind::Constant;
    return curve;
  }
  if (text.substr(0, 9) == "constant:") {
    auto value = ParseNumber(text.substr(9));
    if (!value) return std::nullopt;
    curve.kind = CurveKind::Constant;
    curve.constant = *value;
    return curve;
  }
  if (text.substr(0, 5) == "list:") {
    curve.kind = CurveKind::List;
    std::string_view rest = text.substr(5);
    while (true) {
      const std::size_t comma = rest.find(',');
      auto value = ParseNumber(rest.substr(0, comma));
      if (!value) return std::nullopt;
      curve.list.push_back(*value);
      if (comma == std::string_view::npos) break;
      rest = rest.substr(comma + 1);
    }
    return curve;
  }
  return std::nullopt;
}

// "N@AT"
std::optional<Stretch> ParseStretch(std::string_view text) {
  const std::size_t at = text.find('@');
  if (at == std::string_view::npos) return std::nullopt;
  auto seconds = ParseNumber(text.substr(0, at));
  auto from = ParseNumber(text.substr(at + 1));
  if (!seconds || !from || *seconds < 0 || *from < 0) return std::nullopt;
  return Stretch{*from, *seconds};
}

// "volt:dc@0,res@5": the functions in the order of their times.
std::optional<std::vector<std::pair<double, std::string>>> ParseFunctions(std::string_view text) {
  std::vector<std::pair<double, std::string>> functions;
  while (true) {
    const std::size_t comma = text.find(',');
    const std::string_view item = text.substr(0, comma);
    const std::size_t at = item.find('@');
    if (at == std::string_view::npos || !KnownFunction(item.substr(0, at))) return std::nullopt;
    auto from = ParseNumber(item.substr(at + 1));
    if (!from || *from < 0 || (!functions.empty() && *from < functions.back().first)) return std::nullopt;
    functions.emplace_back(*from, std::string(item.substr(0, at)));
    if (comma == std::string_view::npos) break;
    text = text.substr(comma + 1);
  }
  return functions;
}

}  // namespace

std::string FunctionAt(const Options& o, double seconds) {
  std::string function = "volt:dc";
  for (const auto& [from, name] : o.functions)
    if (seconds >= from) function = name;
  return function;
}

namespace {

enum OptionCode {
  kHelpOption = 'h',
  kVersionOption = 256,
  kTypeOption,
  kBaudOption,
  kDelayOption,
  kCurveOption,
  kGarbageOption,
  kShortOption,
  kCommaOption,
  kBlankOption,
  kBadDigitOption,
  kBadSumOption,
  kCableOption,
  kSocketOption,
  kUsbtmcOption,
  kTcpOption,
  kParityBitOption,
  kDiodeOption,
  kSilenceOption,
  kReopenOption,
  kLinkOption,
  kUsr1Option,
  kIdnOption,
  kOverloadOption,
  kFunctionOption,
  kLogRequestsOption,
};
const option kLongOptions[] = {
    {"help", no_argument, nullptr, kHelpOption},
    {"version", no_argument, nullptr, kVersionOption},
    {"type", required_argument, nullptr, kTypeOption},
    {"baud", required_argument, nullptr, kBaudOption},
    {"delay", required_argument, nullptr, kDelayOption},
    {"curve", required_argument, nullptr, kCurveOption},
    {"garbage", required_argument, nullptr, kGarbageOption},
    {"short", no_argument, nullptr, kShortOption},
    {"comma", no_argument, nullptr, kCommaOption},
    {"blank", no_argument, nullptr, kBlankOption},
    {"bad-digit", no_argument, nullptr, kBadDigitOption},
    {"bad-sum", no_argument, nullptr, kBadSumOption},
    {"cable", required_argument, nullptr, kCableOption},
    {"socket", required_argument, nullptr, kSocketOption},
    {"usbtmc", no_argument, nullptr, kUsbtmcOption},
    {"tcp", required_argument, nullptr, kTcpOption},
    {"parity-bit", no_argument, nullptr, kParityBitOption},
    {"diode", no_argument, nullptr, kDiodeOption},
    {"silence", required_argument, nullptr, kSilenceOption},
    {"reopen", required_argument, nullptr, kReopenOption},
    {"link", required_argument, nullptr, kLinkOption},
    {"usr1", required_argument, nullptr, kUsr1Option},
    {"idn", required_argument, nullptr, kIdnOption},
    {"overload", no_argument, nullptr, kOverloadOption},
    {"function", required_argument, nullptr, kFunctionOption},
    {"log-requests", required_argument, nullptr, kLogRequestsOption},
    {nullptr, 0, nullptr, 0},
};
// "+": the options end at the first word that is none; ":": a missing
// value is told apart from an unknown option.
constexpr char kShortOptions[] = "+:h";

// The option a word names in full, "--name" or "--name=value"; -1 for
// none (getopt_long also takes abbreviations, which are no options here).
int NamedOption(std::string_view word) {
  if (word == "-h") return 0;
  if (word.substr(0, 2) != "--") return -1;
  const std::string_view name = word.substr(2, word.find('=') == std::string_view::npos ? word.npos : word.find('=') - 2);
  for (int index = 0; kLongOptions[index].name != nullptr; ++index)
    if (name == kLongOptions[index].name) return index;
  return -1;
}

// What the meter of the options does not take, or the cable cannot carry;
// empty when all fits.
std::string Misfit(const Options& options, bool baudGiven) {
  const EmulatedMeter& meter = *options.meter;
  const auto only = [](const char* name, MeterOption option) {
    return std::string(name) + " is only for --type " + NamesTaking(option);
  };
  if (baudGiven && (meter.takes & kTakesBaud) == 0) return only("--baud", kTakesBaud);
  if (options.parityBit && (meter.takes & kTakesParityBit) == 0)
    return "--parity-bit is only for the meters of a 7O1 line: --type " + NamesTaking(kTakesParityBit);
  if (options.badSum && (meter.takes & kTakesBadSum) == 0) return only("--bad-sum", kTakesBadSum);
  if (options.diode && (meter.takes & kTakesDiode) == 0) return only("--diode", kTakesDiode);
  if ((!options.idn.empty() || options.overload || !options.functions.empty() || !options.logRequests.empty()) &&
      (meter.takes & kTakesLines) == 0)
    return "--idn, --overload, --function and --log-requests are only for --type " + NamesTaking(kTakesLines);
  if (meter.lines != nullptr) {
    for (const auto& [from, function] : options.functions)
      if (!KnownFunction(*meter.lines, function))
        return "--function " + function + ": a meter of --type " + std::string(meter.name) + " has no such function";
  }
  if (options.usbtmc && options.cable) return "--usbtmc and --cable are two ways to the program: give one";
  if (options.tcpPort >= 0 && (options.usbtmc || options.cable))
    return "--tcp, --usbtmc and --cable are ways to the program: give one";
  if (options.usbtmc && !AnswersLines(options))
    return "--usbtmc carries only meters whose requests are lines (a meter of --type " + std::string(meter.name) +
           " is not one)";
  if (!options.socket.empty() && !options.cable && !options.usbtmc)
    return "--socket is only for a meter behind a --cable or --usbtmc";
  if (options.cable) {
    if (*options.cable == meter::Cable::Victor && (meter.takes & kTakesVictor) == 0)
      return "--cable victor carries only the frames of --type " + NamesTaking(kTakesVictor);
    if ((*options.cable == meter::Cable::Bu86x) != ((meter.takes & kTakesBu86x) != 0))
      return "--cable bu86x carries --type " + NamesTaking(kTakesBu86x) + ", which no other cable carries";
    if (const std::string why = meter::CannotCarry(*options.cable, LineOf(options)); !why.empty())
      return "--cable cannot carry this meter's line: " + why;
    if (options.parityBit && !meter::IsUtD04(*options.cable))
      return "--parity-bit on a cable is only for the UT-D04's chips (ch9325, he2325u), which hand it on";
  }
  return {};
}

}  // namespace

std::string ParseOptions(const std::vector<std::string>& args, Options& options) {
  // getopt_long reads an argv: the program's name, then the words.
  std::vector<std::string> words{"qelvo-meter"};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  const int argc = static_cast<int>(words.size());

  bool baudGiven = false;
  optind = 0;  // from the first word again, whatever was parsed before
  opterr = 0;  // the messages below are the only ones
  for (;;) {
    const int at = std::max(optind, 1);  // the word read next
    int longIndex = -1;
    const int code = getopt_long(argc, argv.data(), kShortOptions, kLongOptions, &longIndex);
    if (code == -1) {
      if (at < argc) return "unknown option " + words[static_cast<std::size_t>(at)];
      break;
    }
    const std::string word = words[static_cast<std::size_t>(at)];
    const int named = NamedOption(word);
    const std::string name = named >= 0 ? std::string("--") + kLongOptions[named].name : word;
    if (named < 0 || (code != '?' && code != ':' && longIndex >= 0 && named != longIndex))
      return "unknown option " + word;
    if (code == ':') return "option " + name + " needs a value";
    if (code == '?') return name + " takes no value: " + word;  // a known option, "--short=x"
    const std::string value = optarg != nullptr ? optarg : "";
    const auto bad = [&] { return "bad value for " + name + ": " + value; };
    switch (code) {
      case kHelpOption: options.help = true; break;
      case kVersionOption: options.version = true; break;
      case kTypeOption:
        options.meter = EmulatedMeterNamed(value);
        if (options.meter == nullptr) {
          options.meter = &kEmulatedMeters[0];
          return bad();
        }
        break;
      case kBaudOption:
        if (value != "600" && value != "1200" && value != "9600") return bad();
        options.baud = std::atoi(value.c_str());
        baudGiven = true;
        break;
      case kDelayOption: {
        auto seconds = ParseNumber(value);
        if (!seconds || *seconds < 0) return bad();
        options.delay = *seconds;
        break;
      }
      case kCurveOption: {
        auto curve = ParseCurve(value);
        if (!curve) return bad();
        options.curve = *curve;
        break;
      }
      case kGarbageOption: {
        auto count = ParseNumber(value);
        if (!count || *count < 0 || *count > 1000 || *count != std::floor(*count)) return bad();
        options.garbage = static_cast<int>(*count);
        break;
      }
      case kShortOption: options.shortReplies = true; break;
      case kCommaOption: options.comma = true; break;
      case kBlankOption: options.blank = true; break;
      case kBadDigitOption: options.badDigit = true; break;
      case kBadSumOption: options.badSum = true; break;
      case kCableOption:
        options.cable = meter::CableNamed(value);
        if (!options.cable) return bad();
        break;
      case kSocketOption:
        if (value.empty()) return "option " + name + " needs a value";
        options.socket = value;
        break;
      case kUsbtmcOption: options.usbtmc = true; break;
      case kTcpOption: {
        const auto port = ParseNumber(value);
        if (!port || *port < 0 || *port > 65535 || *port != static_cast<double>(static_cast<int>(*port))) return bad();
        options.tcpPort = static_cast<int>(*port);
        break;
      }
      case kParityBitOption: options.parityBit = true; break;
      case kDiodeOption: options.diode = true; break;
      case kSilenceOption:
      case kReopenOption: {
        auto stretch = ParseStretch(value);
        if (!stretch) return bad();
        (code == kSilenceOption ? options.silences : options.reopens).push_back(*stretch);
        break;
      }
      case kLinkOption:
        if (value.empty()) return "option " + name + " needs a value";
        options.link = value;
        break;
      case kIdnOption: options.idn = value; break;
      case kOverloadOption: options.overload = true; break;
      case kFunctionOption: {
        auto functions = ParseFunctions(value);
        if (!functions) return bad();
        options.functions = *functions;
        break;
      }
      case kLogRequestsOption:
        if (value.empty()) return "option " + name + " needs a value";
        options.logRequests = value;
        break;
      case kUsr1Option:
        if (value != "unplug" && value != "silence") return bad();
        options.usr1Silences = value == "silence";
        break;
      default: return "unknown option " + word;
    }
  }
  return Misfit(options, baudGiven);
}

}  // namespace emulator
