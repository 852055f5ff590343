// The Fluke replies read by qelvo's parser and by sigrok-cli's fluke-dmm
// driver, side by side: a meter played here on a pseudo-terminal answers
// sigrok's "ID" and then each "QM" with the next reply of a table (every
// unit and state of the series), each followed by a marker reply, so that
// what sigrok prints between two markers is what it made of one reply (or
// nothing). Each reply is then read by qelvo's parser, and the two are
// compared: whether there is a reading, its value in the base unit, the
// unit and the AC and DC flags.
//
//   qelvo_fluke_sigrok 18x|28x DIR
//
// Prints a line for each reply and differences=N at the end. sigrok-cli
// runs as bench/sigrok_pty.h says (root, the shim QELVO_BENCH_PTYSHIM_LIB
// names); where it cannot, the run prints skipped="WHY" and exits 0.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "acquisition/fluke_reply.h"
#include "bench_support.h"
#include "sigrok_compare.h"

namespace {

// The reading lines sent, after the acknowledgement "0".
const std::vector<std::string> kLines18x = {
    "QM,+0023.0 Deg C", "QM,-004.5 Deg F",     "QM,+1.2345 V DC",     "QM,-123.45 mV DC", "QM,+230.12 V AC",
    "QM,+12.345 V AC+DC", "QM,+45.67 mV AC",   "QM,+1.234 A DC",      "QM,+12.345 mA AC", "QM,-500.00 uA DC",
    "QM,+2.000 A AC+DC", "QM,+123.45 Ohms",    "QM,+4.7012 kOhms",    "QM,+10.05 MOhms",  "QM,+10.00 nFarads",
    "QM,+0.950 uFarads", "QM,+1.23 mFarads",   "QM,+50.00 Hz",        "QM,+1.0000 kHz",   "QM,+49.9 %",
    "QM,-12.34 dBV",     "QM,+3.21 dBm",       "QM,+12.3 nS",         "QM,+2.500 ms",     "QM,+1.2345E+0 V DC",
    "QM,  Out of range. Ohms", "QM,Out of range. V DC", "QM,+1.000 Volts", "QM,+0.0000 V DC",
};
const std::vector<std::string> kLines28x = {
    "-0.023E-3,VDC,NORMAL,NONE",   "0.255E-3,VAC,NORMAL,NONE",       "9.323E0,VDC,NORMAL,NONE",
    "58.99E0,VAC,NORMAL,NONE",     "262.39E-3,VAC,NORMAL,NONE",      "63.679E0,Hz,NORMAL,POSITIVE_EDGE",
    "75.0E0,FAR,NORMAL,NONE",      "23.9E0,CEL,NORMAL,NONE",         "50.75E0,OHM,NORMAL,NONE",
    "0.95E-6,F,NORMAL,NONE",       "0.5498E0,VDC,NORMAL,GOOD_DIODE", "979.0E-6,ADC,NORMAL,NONE",
    "-1.2345E0,ADC,NORMAL,NONE",   "123.45E-3,AAC,NORMAL,NONE",      "230.01E0,VAC_PLUS_DC,NORMAL,NONE",
    "1.500E0,AAC_PLUS_DC,NORMAL,NONE", "325.1E0,V,NORMAL,NONE",      "-2.10E0,A,NORMAL,NONE",
    "4.7012E3,OHM,NORMAL,NONE",    "0.512E0,OHM,NORMAL,LO_OHMS",     "12.3E0,OHM,NORMAL,OPEN_CIRCUIT",
    "12.3E0,OHM,NORMAL,SHORT_CIRCUIT", "12.34E-9,SIE,NORMAL,NONE",   "2.500E-3,S,NORMAL,NONE",
    "100.0E-9,F,NORMAL,NONE",      "49.99E0,PCT,NORMAL,NONE",        "-12.3E0,dBm,NORMAL,NONE",
    "4.56E0,dBV,NORMAL,NONE",      "470E-12,F,NORMAL,NONE",          "+9.99999999E+37,VDC,OL,NONE",
    "+9.99999999E+37,OHM,OL,NONE", "-9.99999999E+37,ADC,OL_MINUS,NONE", "+9.99999999E+37,CEL,OPEN_TC,NONE",
    "0.000E0,VAC,BLANK,NONE",      "0.000E-6,F,DISCHARGE,NONE",      "0.000E0,VDC,INVALID,NONE",
    "1.0E0,VOLTS,NORMAL,NONE",     "0.0000E0,VDC,NORMAL,NONE",
};
// The marker after each reply: a voltage no reply of the table has.
const std::string kMarker18x = "QM,+7.7777 V DC", kMarker28x = "7.7777E0,VDC,NORMAL,NONE";
constexpr double kMarkerVolts = 7.7777;

// One run of sigrok-cli with the output format `format` against the meter
// played here, which answers "ID" and then each "QM" with the next of
// `replies` (the marker once they are used up): what sigrok-cli printed.
std::string RunSigrok(const std::string& program, const char* shim, const std::string& directory, bool series28x,
                      const std::vector<std::string>& replies, const std::string& marker, const char* format) {
  std::size_t next = 0;
  return RunSigrokOnPty(program, shim, directory, "fluke-dmm",
                        std::string(":serialcomm=") + (series28x ? "115200/8n1" : "9600/8n1"),
                        {"--samples", std::to_string(replies.size()), "-O", format}, '\r', 60,
                        [&](const std::string& heard) -> std::string {
                          if (heard == "ID")
                            return std::string("0\r") + (series28x ? "FLUKE 289" : "FLUKE 189") + ",V1.00,0000001\r";
                          if (heard == "QM") return next < replies.size() ? replies[next++] : "0\r" + marker + "\r";
                          return "1\r";
                        });
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 || (std::string(argv[1]) != "18x" && std::string(argv[1]) != "28x")) {
    std::fprintf(stderr, "usage: qelvo_fluke_sigrok 18x|28x DIR\n");
    return 2;
  }
  const bool series28x = std::string(argv[1]) == "28x";
  const std::string directory = argv[2];
  const SigrokProgram sigrok = FindSigrokOrSkip();
  const std::string& program = sigrok.path;
  const char* shim = sigrok.shim;

  const std::vector<std::string>& lines = series28x ? kLines28x : kLines18x;
  const std::string marker = series28x ? kMarker28x : kMarker18x;
  // The replies in the order sent: each of the table, then the marker.
  std::vector<std::string> replies;
  for (const std::string& line : lines) {
    replies.push_back("0\r" + line + "\r");
    replies.push_back("0\r" + marker + "\r");
  }

  // sigrok's analog lines give the units and the flags, with the few digits
  // the driver claims; its CSV rows the values as the driver computed them.
  // Both are split at the markers: what sigrok made of each reply.
  const std::string analog = RunSigrok(program, shim, directory, series28x, replies, marker, "analog");
  const std::string csv = RunSigrok(program, shim, directory, series28x, replies, marker, "csv");
  std::vector<SideReading> qelvo;
  for (std::size_t i = 0; i < lines.size(); ++i)
    qelvo.push_back(
        FromFrame(series28x ? ReadFluke28xReply(replies[2 * i], "") : ReadFluke18xReply(replies[2 * i], "")));
  const int differences = CompareAndPrint(lines, qelvo, SplitAtMarkers(analog, csv, kMarkerVolts, "V"), analog, csv);
  std::printf("differences=%d\n", differences);
  return 0;
}
