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
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "acquisition/fluke_reply.h"
#include "bench_support.h"
#include "sigrok_pty.h"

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

// A reading as either side gives it.
struct Reading {
  bool has = false;
  double value = 0;  // in the base unit
  std::string unit;  // the base unit's symbol ("V", "Ohm", "F", "dBV", ...)
  bool ac = false, dc = false;
  double tolerance = 0;  // half the last digit printed, in the base unit
};

std::string Describe(const Reading& r) {
  if (!r.has) return "none";
  char number[64];
  std::snprintf(number, sizeof number, "%.9g", r.value);
  return std::string(number) + " " + r.unit + (r.ac ? " AC" : "") + (r.dc ? " DC" : "");
}

// What qelvo's parser makes of a reply.
Reading Qelvo(const std::string& reply, bool series28x) {
  const FrameReading f = series28x ? ReadFluke28xReply(reply, "") : ReadFluke18xReply(reply, "");
  Reading r;
  if (f.use != FrameUse::Value) return r;
  r.has = true;
  const MeterQuantity& q = f.quantity;
  r.value = f.value * std::pow(10.0, q.exponent);
  switch (q.unit) {
    case BaseUnit::None: break;
    case BaseUnit::Volt: r.unit = "V"; break;
    case BaseUnit::Ampere: r.unit = "A"; break;
    case BaseUnit::Ohm: r.unit = "Ohm"; break;
    case BaseUnit::Farad: r.unit = "F"; break;
    case BaseUnit::Hertz: r.unit = "Hz"; break;
    case BaseUnit::Celsius: r.unit = "C"; break;
    case BaseUnit::Fahrenheit: r.unit = "F-deg"; break;
    case BaseUnit::Percent: r.unit = "%"; break;
    case BaseUnit::Watt: r.unit = "W"; break;
  }
  if (q.ownWords) {  // the meter's word after its prefix letter
    std::string word = q.ownUnit;
    while (!word.empty() && word.back() == ' ') word.pop_back();
    r.unit = q.exponent != 0 ? word.substr(1) : word;
  }
  r.ac = q.coupling == Coupling::Ac || q.coupling == Coupling::AcDc;
  r.dc = q.coupling == Coupling::Dc || q.coupling == Coupling::AcDc;
  return r;
}

// A line sigrok-cli printed for a reading, "P1: 979.0 µA DC", "P1: nan V DC",
// "P1: inf TΩ".
Reading Sigrok(const std::string& line) {
  Reading r;
  const std::size_t colon = line.find(": ");
  if (colon == std::string::npos) return r;
  std::vector<std::string> words;
  std::string rest = line.substr(colon + 2);
  for (std::size_t at = 0; at < rest.size();) {
    const std::size_t end = rest.find(' ', at);
    words.push_back(rest.substr(at, end == std::string::npos ? std::string::npos : end - at));
    at = end == std::string::npos ? rest.size() : end + 1;
  }
  if (words.empty()) return r;
  r.has = true;
  r.value = std::strtod(words[0].c_str(), nullptr);
  // sigrok-cli prints the digits the driver gives: the value agrees to them.
  const std::size_t point = words[0].find('.');
  const int decimals = point == std::string::npos ? 0 : static_cast<int>(words[0].size() - point - 1);
  r.tolerance = 0.5 * std::pow(10.0, -decimals);
  std::string unit = words.size() > 1 ? words[1] : "";
  static const struct {
    const char* symbol;
    const char* unit;
  } kUnits[] = {{"V", "V"}, {"A", "A"}, {"\xCE\xA9", "Ohm"}, {"\xE2\x84\xA6", "Ohm"}, {"F", "F"}, {"Hz", "Hz"}, {"\xC2\xB0" "C", "C"},
                {"\xC2\xB0" "F", "F-deg"}, {"%", "%"}, {"S", "S"}, {"s", "s"}, {"dBV", "dBV"}, {"dBm", "dBm"}};
  static const struct {
    const char* prefix;
    int exponent;
  } kPrefixes[] = {{"p", -12}, {"n", -9}, {"\xC2\xB5", -6}, {"m", -3}, {"k", 3}, {"M", 6}, {"G", 9}, {"T", 12}};
  std::string symbol = unit;
  for (int pass = 0; pass < 2 && r.unit.empty(); ++pass) {
    for (const auto& u : kUnits)
      if (symbol == u.symbol) r.unit = u.unit;
    if (!r.unit.empty() || pass == 1) break;
    for (const auto& p : kPrefixes) {
      const std::size_t n = std::strlen(p.prefix);
      if (unit.compare(0, n, p.prefix) == 0 && unit.size() > n) {
        symbol = unit.substr(n);
        r.value *= std::pow(10.0, p.exponent);
        r.tolerance *= std::pow(10.0, p.exponent);
        break;
      }
    }
  }
  if (r.unit.empty()) r.unit = unit;
  for (std::size_t i = 2; i < words.size(); ++i) {
    r.ac = r.ac || words[i] == "AC";
    r.dc = r.dc || words[i] == "DC";
  }
  return r;
}

bool Same(const Reading& a, const Reading& b) {
  if (a.has != b.has) return false;
  if (!a.has) return true;
  const double tolerance = std::fmax(a.tolerance, b.tolerance) * (1 + 1e-9) +
                           1e-6 * std::fmax(std::fabs(a.value), std::fabs(b.value));
  const bool close = (std::isnan(a.value) && std::isnan(b.value)) || a.value == b.value ||
                     std::fabs(a.value - b.value) <= tolerance;
  return close && a.unit == b.unit && a.ac == b.ac && a.dc == b.dc;
}

// One run of sigrok-cli with the output format `format` against the meter
// played here, which answers "ID" and then each "QM" with the next of
// `replies` (the marker once they are used up): what sigrok-cli printed.
std::string RunSigrok(const std::string& program, const char* shim, const std::string& directory, bool series28x,
                      const std::vector<std::string>& replies, const std::string& marker, const char* format) {
  int master = -1, slave = -1;
  char name[128];
  if (::openpty(&master, &slave, name, nullptr, nullptr) != 0) Fail("openpty failed");
  termios raw{};
  ::tcgetattr(slave, &raw);
  ::cfmakeraw(&raw);
  ::tcsetattr(slave, TCSANOW, &raw);
  const std::string classDir = MakeTtyClass(directory, name);
  int out[2], keys[2];
  if (::pipe(out) < 0 || ::pipe(keys) < 0) Fail("pipe failed");
  const std::string device = std::string("fluke-dmm:conn=") + name + ":serialcomm=" +
                             (series28x ? "115200/8n1" : "9600/8n1");
  const std::string samples = std::to_string(replies.size());
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(keys[0], 0);
    ::dup2(out[1], 1);
    for (int fd : {out[0], out[1], keys[0], keys[1], master}) ::close(fd);
    EnterNamespace(classDir);
    ::setenv("LD_PRELOAD", shim, 1);
    ::execl(program.c_str(), "sigrok-cli", "-d", device.c_str(), "--samples", samples.c_str(), "-O", format,
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(out[1]);
  ::close(keys[0]);
  ::fcntl(master, F_SETFL, O_NONBLOCK);
  std::size_t next = 0;
  std::string heard, printed;
  const double deadline = Now() + 60;
  bool ended = false;
  while (!ended && Now() < deadline) {
    pollfd fds[2] = {{master, POLLIN, 0}, {out[0], POLLIN, 0}};
    if (::poll(fds, 2, 200) <= 0) continue;
    char buffer[4096];
    if ((fds[0].revents & POLLIN) != 0) {
      const ssize_t got = ::read(master, buffer, sizeof buffer);
      for (ssize_t i = 0; i < got; ++i) {
        if (buffer[i] != '\r') {
          heard += buffer[i];
          continue;
        }
        std::string answer = "1\r";
        if (heard == "ID") answer = std::string("0\r") + (series28x ? "FLUKE 289" : "FLUKE 189") + ",V1.00,0000001\r";
        if (heard == "QM") answer = next < replies.size() ? replies[next++] : "0\r" + marker + "\r";
        heard.clear();
        if (::write(master, answer.data(), answer.size()) < 0) Fail("write to the terminal failed");
      }
    }
    if ((fds[1].revents & (POLLIN | POLLHUP)) != 0) {
      const ssize_t got = ::read(out[0], buffer, sizeof buffer);
      if (got <= 0)
        ended = true;
      else
        printed.append(buffer, static_cast<std::size_t>(got));
    }
  }
  ::kill(pid, SIGTERM);
  Reap(pid);
  for (int fd : {master, slave, out[0], keys[1]}) ::close(fd);
  return printed;
}

// The lines of a text.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = text.find('\n', at);
    lines.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
    at = end == std::string::npos ? text.size() : end + 1;
  }
  return lines;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 || (std::string(argv[1]) != "18x" && std::string(argv[1]) != "28x")) {
    std::fprintf(stderr, "usage: qelvo_fluke_sigrok 18x|28x DIR\n");
    return 2;
  }
  const bool series28x = std::string(argv[1]) == "28x";
  const std::string directory = argv[2];
  const std::string program = FindProgram("sigrok-cli");
  if (program.empty()) Skip("sigrok-cli is not installed (Debian package sigrok-cli, packages/bench)");
  const char* shim = std::getenv("QELVO_BENCH_PTYSHIM_LIB");
  if (shim == nullptr || *shim == '\0' || ::access(shim, R_OK) != 0)
    Skip("no pty shim for sigrok-cli (QELVO_BENCH_PTYSHIM names its source)");
  if (::geteuid() != 0) Skip("sigrok-cli on a pseudo-terminal needs root (a mount namespace of its own)");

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
  std::vector<std::vector<Reading>> said(1), values(1);
  for (const std::string& line : Lines(analog)) {
    if (line.rfind("P1: ", 0) != 0) continue;
    const Reading r = Sigrok(line);
    if (r.has && std::fabs(r.value - kMarkerVolts) <= r.tolerance && r.unit == "V")
      said.emplace_back();
    else
      said.back().push_back(r);
  }
  for (const std::string& line : Lines(csv)) {
    char* end = nullptr;
    const double value = std::strtod(line.c_str(), &end);
    if (line.empty() || line[0] == ';' || end == line.c_str() || *end != '\0') continue;
    if (std::fabs(value - kMarkerVolts) < 1e-5)
      values.emplace_back();
    else
      values.back().push_back(Reading{true, value, "", false, false, 0});
  }
  if (said.size() < lines.size() + 1 || values.size() != said.size())
    Skip("sigrok-cli gave " + std::to_string(said.size() - 1) + " and " + std::to_string(values.size() - 1) +
         " of " + std::to_string(lines.size()) + " markers:\n" + analog + csv);

  int differences = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const Reading qelvo = Qelvo(replies[2 * i], series28x);
    Reading sigrok = said[i].empty() ? Reading{} : said[i][0];
    if (sigrok.has && values[i].size() == 1) {
      sigrok.value = values[i][0].value;
      sigrok.tolerance = 0;
    }
    const bool same = Same(qelvo, sigrok) && said[i].size() <= 1 && said[i].size() == values[i].size();
    differences += same ? 0 : 1;
    std::printf("%-7s %-36s qelvo: %-26s sigrok: %s\n", same ? "same" : "DIFFERS", lines[i].c_str(),
                Describe(qelvo).c_str(), Describe(sigrok).c_str());
  }
  std::printf("differences=%d\n", differences);
  return 0;
}
