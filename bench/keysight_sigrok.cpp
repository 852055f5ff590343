// The Keysight/Agilent U12xx replies read by qelvo's parser and by
// sigrok-cli's agilent-dmm driver, side by side: a meter played here on a
// pseudo-terminal answers sigrok's *IDN? as the model named, STAT? with a
// status of all zeros, and CONF? and FETC? from a table of replies (every
// function form of the series): each entry's function, then its reading,
// then a marker (a DC voltage function and a reading no entry has), so
// that what sigrok prints between two markers is what it made of one entry.
// A FETC? asked before the function of the entry or of the marker was
// answered is answered as the meter says its rotary switch turned ("*0"),
// so that no reading is read in the function before. Each entry is then read by qelvo's parser, its function first,
// and the two are compared: whether there is a reading, its value in the
// base unit, the unit and the AC and DC flags. Only channel P1, the main
// display, is read.
//
//   qelvo_keysight_sigrok u125x|u127x|u128x DIR
//   qelvo_keysight_sigrok emulator u125x|u127x DIR
//
// Prints a line for each entry and differences=N at the end. The second
// form runs sigrok-cli against qelvo-meter's handheld instead (its STAT?
// answer is for sigrok), and prints each reading sigrok gave. sigrok-cli
// runs as bench/sigrok_pty.h says (root, the shim QELVO_BENCH_PTYSHIM_LIB
// names); where it cannot, the run prints skipped="WHY" and exits 0.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "acquisition/scpi_reply.h"
#include "bench_support.h"
#include "sigrok_compare.h"

namespace {

// A function reply and the reading after it, without their lines' ends;
// no reading for a function whose readings are not asked.
struct Entry {
  const char* function;
  const char* reading;
};

// The U1252A: range and resolution with 6 decimals.
const std::vector<Entry> kU125x = {
    {"\"VOLT +5.000000E+00,+1.000000E-04\"", "+1.23450000E+00"},
    {"\"VOLT:AC +5.000000E+00,+1.000000E-04\"", "+2.30120000E+00"},
    {"\"VOLT:ACDC +5.000000E+01,+1.000000E-03\"", "+1.25000000E+01"},
    {"\"VOLT:DC +5.000000E-02,+1.000000E-06\"", "-4.56780000E-02"},
    {"\"CURR +5.000000E-01,+1.000000E-05\"", "+1.23400000E-01"},
    {"\"CURR:AC +5.000000E-03,+1.000000E-07\"", "+1.23450000E-03"},
    {"\"CURR:ACDC +1.000000E+01,+1.000000E-03\"", "+1.50000000E+00"},
    {"\"RES +5.000000E+03,+1.000000E-01\"", "+4.70120000E+03"},
    {"\"RES +5.000000E+07,+1.000000E+03\"", "+1.00500000E+07"},
    {"\"CONT +5.000000E+02,+1.000000E-02\"", "+1.23400000E+01"},
    {"\"COND +5.000000E-08,+1.000000E-11\"", "+1.23400000E-08"},
    {"\"CAP +1.000000E-05,+1.000000E-08\"", "+4.70000000E-06"},
    {"\"CAP +1.000000E-08,+1.000000E-11\"", "+1.00000000E-09"},
    {"\"FREQ +1.000000E+03,+1.000000E-02\"", "+5.00000000E+01"},
    {"\"CPER:4-20mA +1.000000E+02,+1.000000E-02\"", "+5.00000000E+01"},
    {"\"CPER:0-20mA +1.000000E+02,+1.000000E-02\"", "+2.50000000E+01"},
    {"\"PULS:PWID +1.000000E+00,+1.000000E-05\"", "+2.50000000E-03"},
    {"\"PULS:PDUT\"", "+4.99900000E+01"},
    {"\"T1:K CEL\"", "+2.39000000E+01"},
    {"\"TEMP:K FAR\"", "+7.52000000E+01"},
    {"\"DIOD\"", "+5.49800000E-01"},
    {"\"VOLT +5.000000E+00,+1.000000E-04\"", "+9.90000000E+37"},
    {"\"RES +5.000000E+03,+1.000000E-01\"", "+9.90000000E+37"},
    {"\"CURR +5.000000E-01,+1.000000E-05\"", "-9.90000000E+37"},
    {"\"VOLT +5.000000E+00,+1.000000E-04\"", "+0.00000000E+00"},
};

// The U1272A: the function, its resolution and coupling; readings in the
// unit the function names.
const std::vector<Entry> kU127x = {
    {"\"V,0,DC\"", "+1.23450000E+00"},  {"\"V,1,AC\"", "+2.30120000E+01"}, {"\"V,1,ACDC\"", "+1.25000000E+01"},
    {"\"MV,1,DC\"", "-1.23450000E+02"}, {"\"MV,2,AC\"", "+4.56700000E+01"}, {"\"A,0,DC\"", "+1.23400000E+00"},
    {"\"MA,2,AC\"", "+1.23450000E+01"}, {"\"UA,1,DC\"", "-5.00000000E+02"}, {"\"FREQ,2,AC\"", "+5.00000000E+01"},
    {"\"RES,1\"", "+4.70120000E+03"},   {"\"CAP,2\"", "+9.50000000E-07"},  {"\"DIOD\"", "+5.49800000E-01"},
    {"\"TEMP\"", "+2.39000000E+01"},    {"\"V,0,DC\"", "+9.90000000E+37"}, {"\"MV,1,DC\"", "-9.90000000E+37"},
};

// The U1282A: range and resolution with 8 decimals, and the functions of
// its own.
const std::vector<Entry> kU128x = {
    {"\"VOLT +5.00000000E+00,+1.00000000E-04\"", "+1.23450000E+00"},
    {"\"VOLT:AC +5.00000000E+00,+1.00000000E-04\"", "+2.30120000E+00"},
    {"\"CURR:AC +5.00000000E-01,+1.00000000E-05\"", "+1.23400000E-01"},
    {"\"RES +5.00000000E+04,+1.00000000E+00\"", "+4.70120000E+04"},
    {"\"FREQ +9.99990000E+03,+1.00000000E-02\"", "+5.00000000E+01"},
    {"\"FREQ:AC +9.99990000E+03,+1.00000000E-02\"", "+6.00000000E+01"},
    {"\"FC1 +9.99990000E+03,+1.00000000E-02\"", "+1.00000000E+03"},
    {"\"FC100 +9.99990000E+05,+1.00000000E+00\"", "+1.00000000E+05"},
    {"\"PULS:PWID +1.00000000E+00,+1.00000000E-05\"", "+2.50000000E-03"},
    {"\"PULS:PDUT\"", "+4.99900000E+01"},
    {"\"TEMP:K CEL\"", "+2.39000000E+01"},
    {"\"NCV HIGH\"", "+3.00000000E+00"},
    {"\"DIOD\"", "+5.49800000E-01"},
    {"\"SQU\"", nullptr},
    {"\"VOLT +5.00000000E+00,+1.00000000E-04\"", "+9.90000000E+37"},
};

struct Model {
  const char* name;
  const char* identity;
  const std::vector<Entry>* entries;
  const char* markerFunction;
};

const Model kModels[] = {
    {"u125x", "Agilent Technologies,U1252A,MY00000000,V2.13", &kU125x, "\"VOLT +5.000000E+00,+1.000000E-04\""},
    {"u127x", "Agilent Technologies,U1272A,MY00000000,V1.10", &kU127x, "\"V,0,DC\""},
    {"u128x", "Keysight Technologies,U1282A,MY00000000,V1.05", &kU128x, "\"VOLT +5.00000000E+00,+1.00000000E-04\""},
};

constexpr double kMarkerVolts = 7.7777;
const char* const kMarkerReading = "+7.77770000E+00";

// The meter: for each entry, then for its marker, the function once asked,
// then the reading once asked after it; a reading asked before its function
// is answered with the turned switch. A function without readings is followed by its marker
// at once. Past the last entry it answers as the marker.
class Player {
 public:
  explicit Player(const Model& model) : model_(model) {}

  std::string Answer(const std::string& line) {
    const std::vector<Entry>& entries = *model_.entries;
    if (line == "*IDN?") return std::string(model_.identity) + "\r\n";
    if (line == "STAT?") return "\"000000000000000000000\"\r\n";
    const bool marker = step_ % 2 == 1 || step_ / 2 >= entries.size();
    const Entry entry = marker ? Entry{model_.markerFunction, kMarkerReading} : entries[step_ / 2];
    if (line == "CONF?") {
      functionSent_ = true;
      if (entry.reading == nullptr) Advance();
      return std::string(entry.function) + "\r\n";
    }
    if (line != "FETC?") return {};
    // Asked before its function: the rotary switch turned, as the meter
    // says unasked; sigrok forgets the function and asks it at once.
    if (!functionSent_) return "*0\r\n";
    Advance();
    return std::string(entry.reading) + "\r\n";
  }

 private:
  void Advance() {
    ++step_;
    functionSent_ = false;
  }

  const Model& model_;
  std::size_t step_ = 0;
  bool functionSent_ = false;
};

std::string RunSigrok(const std::string& program, const char* shim, const std::string& directory, const Model& model,
                      const char* format) {
  int samples = 0;
  for (const Entry& entry : *model.entries) samples += entry.reading == nullptr ? 1 : 2;
  Player player(model);
  return RunSigrokOnPty(program, shim, directory, "agilent-dmm", ":serialcomm=9600/8n1",
                        {"-C", "P1", "--samples", std::to_string(samples), "-O", format}, '\n', 600,
                        [&](const std::string& line) {
                          const std::string reply = player.Answer(line);
                          // QELVO_BENCH_TRACE shows the conversation on stderr.
                          if (std::getenv("QELVO_BENCH_TRACE") != nullptr)
                            std::fprintf(stderr, "%.3f %s -> %s", Now(), line.c_str(),
                                         reply.empty() ? "(none)\n" : reply.c_str());
                          return reply;
                        });
}

// sigrok-cli against the emulator's handheld of `type` (u125x, u127x) in
// AC volts, its readings 1.25 and -2.5 in turn: a line for each reading
// sigrok printed, and how many were not one of those.
int CheckEmulator(const std::string& type, const std::string& directory) {
  const SigrokProgram sigrok = FindSigrokOrSkip();
  int out[2];
  if (::pipe(out) < 0) Fail("pipe failed");
  const pid_t meter = ::fork();
  if (meter == 0) {
    ::dup2(out[1], 1);
    ::close(out[0]);
    ::close(out[1]);
    ::execl(QELVO_METER_BINARY, QELVO_METER_BINARY, "--type", type.c_str(), "--curve", "list:1.25,-2.5",
            "--function", "volt:ac@0", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(out[1]);
  std::string path;
  for (char c; ::read(out[0], &c, 1) == 1 && c != '\n';) path += c;
  if (path.empty()) Fail("qelvo-meter printed no terminal");
  const std::string printed =
      RunSigrokOnPty(sigrok.path, sigrok.shim, directory, "agilent-dmm", ":serialcomm=9600/8n1",
                     {"-C", "P1", "--samples", "6", "-O", "analog"}, '\n', 60, nullptr, path);
  ::kill(meter, SIGTERM);
  Reap(meter);
  ::close(out[0]);
  int readings = 0, differences = 0;
  for (const std::string& line : TextLines(printed)) {
    if (line.rfind("P1: ", 0) != 0) continue;
    const SideReading r = FromSigrokLine(line);
    const bool expected = r.unit == "V" && r.ac && !r.dc && (r.value == 1.25 || r.value == -2.5);
    ++readings;
    differences += expected ? 0 : 1;
    std::printf("%-7s %s\n", expected ? "same" : "DIFFERS", line.c_str());
  }
  std::printf("emulator=%s readings=%d differences=%d\n", type.c_str(), readings, differences);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "emulator") return CheckEmulator(argv[2], argv[3]);
  const Model* model = nullptr;
  for (const Model& m : kModels)
    if (argc == 3 && std::string(argv[1]) == m.name) model = &m;
  if (model == nullptr) {
    std::fprintf(stderr, "usage: qelvo_keysight_sigrok u125x|u127x|u128x DIR\n");
    return 2;
  }
  const std::string directory = argv[2];
  const SigrokProgram sigrok = FindSigrokOrSkip();
  const std::string& program = sigrok.path;
  const char* shim = sigrok.shim;

  std::printf("-- %s\n", model->identity);
  const std::string analog = RunSigrok(program, shim, directory, *model, "analog");
  // sigrok-cli's CSV output of this driver drops rows (the channels it
  // leaves out count in its rows): the analog lines alone are compared, to
  // the digits the driver gives them.
  const std::string csv;
  std::vector<std::string> labels;
  std::vector<SideReading> qelvo;
  for (const Entry& entry : *model->entries) {
    labels.push_back(std::string(entry.function) + " " + (entry.reading == nullptr ? "-" : entry.reading));
    const FrameReading function = ReadU12xxReply(std::string(entry.function) + "\r\n", "");
    qelvo.push_back(entry.reading == nullptr
                        ? SideReading{}
                        : FromFrame(ReadU12xxReply(std::string(entry.reading) + "\r\n", function.raw)));
  }
  const int differences = CompareAndPrint(labels, qelvo, SplitAtMarkers(analog, csv, kMarkerVolts, "V"), analog, csv);
  std::printf("differences=%d\n", differences);
  return 0;
}
