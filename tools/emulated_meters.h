// The meters the emulator plays, one row each: the name --type gives it,
// its serial line and the pace of its bytes, the request it answers (none
// for a meter that streams unasked), the encoder of its replies or frames,
// and the options that belong to some meters only. Adding a family is a
// row here and its encoder in tools/emulated_meters.cpp.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "tools/hid_cable_side.h"
#include "tools/meter_frames_brymen.h"
#include "tools/meter_frames_today.h"

namespace emulator {

struct Options;

// The options some meters take and others refuse.
enum MeterOption : unsigned {
  kTakesBaud = 1u << 0,       // --baud sets the line's speed
  kTakesBadSum = 1u << 1,     // --bad-sum: its replies carry a sum
  kTakesParityBit = 1u << 2,  // --parity-bit: its line has a parity bit
  kTakesVictor = 1u << 3,     // --cable victor: the FS9922 frames it passes on
  kTakesDiode = 1u << 4,      // --diode: it shows the diode test
  kTakesBu86x = 1u << 5,      // --cable bu86x: Brymen's cable, which carries its meter alone
  kTakesLines = 1u << 6,      // --idn, --overload, --function, --log-requests: it answers request lines
};

// The n-th reply or frame the meter sends, `seconds` after the start, with
// the faults the options ask for.
using Encoder = std::string (*)(const Options& options, double seconds, long index);

// A meter that answers request lines (SCPI): the queries it knows besides
// *IDN?, and its answers to them; a line it does not know is not answered.
struct LineDialect {
  std::string_view functionQuery;  // answered with the function of the moment
  std::string_view readingQuery;   // answered with the row's encoder
  // The function reply for a function of --function ("volt:dc"), with its
  // line's end.
  std::string (*functionReply)(std::string_view function);
  std::string_view identity;  // the *IDN? reply without --idn
  std::string_view lineEnd;   // of its replies
  // The reply to "STAT?", with its line's end; empty: the query is not
  // answered. The handhelds' status (hold, min/max and the like, all off
  // here), which sigrok's agilent-dmm driver asks for; Qelvo never does.
  std::string_view status = {};
};

struct EmulatedMeter {
  std::string_view name;  // --type
  // Its serial line; a meter that takes --baud runs at the speed given.
  meter::MeterLine line;
  // From a frame's start to the next one's, at least the frame's own bytes
  // and the noise after it; 0 where frames follow back to back, and for a
  // meter that answers.
  double frameSeconds;
  // The request it answers, whichever way its bytes come in; empty for a
  // meter that streams its frames unasked.
  std::string_view request;
  Encoder encode;
  unsigned takes;  // MeterOption bits
  // A meter that takes commands, each ending in a carriage return, and
  // answers every one (AnswerCommand): the line its "ID" gives. Empty for
  // a meter that hears its request alone.
  std::string_view identity = {};
  // A meter of request lines; nullptr for one that answers `request` or
  // streams.
  const LineDialect* lines = nullptr;
};

// The encoders, faults included.
std::string MetexReply(const Options& o, double seconds, long index);
std::string Ut61ePlusReply(const Options& o, double seconds, long index);
std::string Vc820Frame(const Options& o, double seconds, long index);
std::string Fs9922Frame(const Options& o, double seconds, long index);
std::string Vc830Frame(const Options& o, double seconds, long index);
std::string Es51922Frame(const Options& o, double seconds, long index);
std::string Ut71xFrame(const Options& o, double seconds, long index);
std::string Bm86xReply(const Options& o, double seconds, long index);
std::string Fluke18xReply(const Options& o, double seconds, long index);
std::string Fluke28xReply(const Options& o, double seconds, long index);
std::string ScpiReading(const Options& o, double seconds, long index);
std::string OwonReading(const Options& o, double seconds, long index);
std::string ScpiFunction(std::string_view function);
std::string OwonFunction(std::string_view function);
std::string U12xxReading(const Options& o, double seconds, long index);
std::string U125xFunction(std::string_view function);
std::string U127xFunction(std::string_view function);

// The functions --function names, "volt:dc" and the like; a meter of
// request lines knows those its function replies give (not every meter has
// every function).
bool KnownFunction(std::string_view function);
bool KnownFunction(const LineDialect& lines, std::string_view function);

inline constexpr LineDialect kScpiLines = {"CONF?", "READ?", ScpiFunction,
                                           "Keysight Technologies,34465A,MY00000000,A.03.01", "\n"};
inline constexpr LineDialect kOwonLines = {"FUNC1?", "MEAS1?", OwonFunction, "OWON,XDM1041,2104135,V3.1.2,2", "\r\n"};
inline constexpr std::string_view kU12xxStatus = "\"000000000000000000000\"\r\n";
inline constexpr LineDialect kU125xLines = {"CONF?", "FETC?", U125xFunction,
                                            "Agilent Technologies,U1252A,MY00000000,V2.13", "\r\n", kU12xxStatus};
inline constexpr LineDialect kU127xLines = {"CONF?", "FETC?", U127xFunction,
                                            "Agilent Technologies,U1272A,MY00000000,V1.10", "\r\n", kU12xxStatus};

// The first row is the default meter.
inline constexpr EmulatedMeter kEmulatedMeters[] = {
    {"metex", {9600, 'N', 7, 2}, 0, "D", MetexReply, kTakesBaud},
    {"vc820", {2400, 'N', 8, 1}, 0, {}, Vc820Frame, 0},
    {"fs9922", {2400, 'N', 8, 1}, 1.0 / 3, {}, Fs9922Frame, kTakesVictor | kTakesDiode},
    {"vc830", {2400, 'N', 8, 1}, 1.0 / 3, {}, Vc830Frame, kTakesVictor | kTakesDiode},
    {"es51922", {19200, 'O', 7, 1}, 0.5, {}, Es51922Frame, kTakesParityBit},
    {"ut71x", {2400, 'O', 7, 1}, 0.4, {}, Ut71xFrame, kTakesParityBit},
    {"ut61eplus", {9600, 'N', 8, 1}, 0, meter::kUt61ePlusRequest, Ut61ePlusReply, kTakesBadSum},
    {"bm86x", {9600, 'N', 8, 1}, 0, meter::kBm86xRequest, Bm86xReply, kTakesBu86x},
    {"fluke18x", {9600, 'N', 8, 1}, 0, meter::kFlukeReadingRequest, Fluke18xReply, 0, "FLUKE 189,V2.02,0097650001"},
    {"fluke28x", {115200, 'N', 8, 1}, 0, meter::kFlukeReadingRequest, Fluke28xReply, 0, "FLUKE 289,V1.16,0095120001"},
    {"scpi", {9600, 'N', 8, 1}, 0, {}, ScpiReading, kTakesLines, {}, &kScpiLines},
    {"owon", {115200, 'N', 8, 1}, 0, {}, OwonReading, kTakesLines, {}, &kOwonLines},
    {"u125x", {9600, 'N', 8, 1}, 0, {}, U12xxReading, kTakesLines, {}, &kU125xLines},
    {"u127x", {9600, 'N', 8, 1}, 0, {}, U12xxReading, kTakesLines, {}, &kU127xLines},
};

// The answer of a meter that takes commands (`identity` given) to one
// command, its carriage return taken off: its request's reply, the n-th
// for `readings` (counted on), the acknowledgement and the identity for
// "ID", the acknowledgement "1" (a syntax error) for any other; the
// letters in either case. Nothing for an empty line.
std::string AnswerCommand(const Options& o, double seconds, std::string_view command, long& readings);

// The row named `name`, or none.
const EmulatedMeter* EmulatedMeterNamed(std::string_view name);

// The names of the rows that take an option, as "a, b and c".
std::string NamesTaking(MeterOption option);

// What the meter shows now: the curve's value for the n-th reply or frame.
double ShownValue(const Options& o, double seconds, long index);

// `count` noise bytes, from a simple generator whose state is kept.
std::string Noise(int count, unsigned& state);

}  // namespace emulator
