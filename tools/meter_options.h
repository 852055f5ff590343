// The meter emulator's options: the meter it plays, its curves and faults,
// the line or cable it sits on, and the help text; read from the command
// line without the C locale's help.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tools/emulated_meters.h"
#include "tools/hid_cable_side.h"

namespace emulator {

extern const char* const kHelp;

enum class CurveKind { Sine, Ramp, Constant, List };

struct Curve {
  CurveKind kind = CurveKind::Sine;
  double constant = 1.234;
  std::vector<double> list;
};

struct Stretch {
  double at = 0;
  double seconds = 0;
  bool Contains(double t) const { return t >= at && t < at + seconds; }
};

struct Options {
  const EmulatedMeter* meter = &kEmulatedMeters[0];  // --type
  int baud = 9600;
  double delay = 0.1;
  Curve curve;
  int garbage = 0;
  bool shortReplies = false;
  bool comma = false;
  bool blank = false;
  bool badDigit = false;
  bool badSum = false;
  bool parityBit = false;  // 7-bit frames: the odd-parity bit as bit 7
  bool diode = false;      // the diode test in place of the DC voltage
  std::optional<meter::Cable> cable;  // behind a USB-HID cable's stand-in
  bool usbtmc = false;                // behind a USBTMC instrument's stand-in
  int tcpPort = -1;                   // on a TCP port of 127.0.0.1 (0: one the system chooses); -1 none
  std::string socket;                 // where the stand-in's socket is made
  std::vector<Stretch> silences;
  std::vector<Stretch> reopens;
  std::string link;
  // A meter of request lines: its *IDN? reply (empty: its row's), every 3rd
  // reading an overload, its functions from the times given (seconds,
  // "volt:dc"; none: DC volts throughout), and the file every request line
  // heard is appended to.
  std::string idn;
  bool overload = false;
  std::vector<std::pair<double, std::string>> functions;
  std::string logRequests;
  bool usr1Silences = false;  // SIGUSR1 silences the meter instead of unplugging it
  bool help = false;
  bool version = false;
};

// The meter's serial line, which a cable is set up for: its row's, at the
// --baud speed where it takes one.
meter::MeterLine LineOf(const Options& o);
// The time one byte takes on that line: start bit, data bits, parity bit
// and stop bits; none on the LAN, where a reply goes out whole.
double ByteSeconds(const Options& o);
// A meter that answers requests rather than sending unasked.
inline bool Answers(const Options& o) { return !o.meter->request.empty() || o.meter->lines != nullptr; }
// A meter whose requests are lines of text, which a USBTMC instrument takes
// as one message each: a meter of request lines, or one whose request ends
// in a line feed.
inline bool AnswersLines(const Options& o) {
  return o.meter->lines != nullptr || (!o.meter->request.empty() && o.meter->request.back() == '\n');
}
// The function a meter of request lines is in `seconds` after the start.
std::string FunctionAt(const Options& o, double seconds);

// Fills options from the words after the program's name; returns an error
// message, empty when all is well. It may be called again for another
// command line.
std::string ParseOptions(const std::vector<std::string>& args, Options& options);

}  // namespace emulator
