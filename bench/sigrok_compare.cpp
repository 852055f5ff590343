/*
 * Runs sigrok-cli against a meter on a pseudo-terminal and compares its readings with those of
 * qelvo's parser. Both sides are first brought to the same form, a SideReading in base units, so
 * that a prefix or a spelling of the unit makes no difference. The text a run prints is cut into
 * groups at marker readings, and group i is then held against qelvo's reading i. This lines up
 * only if a marker follows each reply, the last one included.
 */
#include "sigrok_compare.h"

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

#include "bench_support.h"
#include "sigrok_pty.h"

// The shim pointer is the one getenv returned, not a copy, so that variable must stay unchanged in
// the environment while the result is in use.
SigrokProgram FindSigrokOrSkip() {
  SigrokProgram sigrok;
  sigrok.path = FindProgram("sigrok-cli");
  if (sigrok.path.empty()) Skip("sigrok-cli is not installed (Debian package sigrok-cli, packages/bench)");
  sigrok.shim = std::getenv("QELVO_BENCH_PTYSHIM_LIB");
  if (sigrok.shim == nullptr || *sigrok.shim == '\0' || ::access(sigrok.shim, R_OK) != 0)
    Skip("no pty shim for sigrok-cli (QELVO_BENCH_PTYSHIM names its source)");
  if (::geteuid() != 0) Skip("sigrok-cli on a pseudo-terminal needs root (a mount namespace of its own)");
  return sigrok;
}

std::string Describe(const SideReading& r) {
  if (!r.has) return "none";
  char number[64];
  std::snprintf(number, sizeof number, "%.9g", r.value);
  return std::string(number) + " " + r.unit + (r.ac ? " AC" : "") + (r.dc ? " DC" : "");
}

// Any use other than FrameUse::Value yields an empty reading. The tolerance stays 0 here, so in
// SameReading the digits sigrok-cli printed decide how close the values must be.
SideReading FromFrame(const FrameReading& f) {
  SideReading r;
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
    // The exponent has already gone into the value, so its letter must leave the unit: "mV" with a
    // non-zero exponent becomes "V", while with exponent 0 the word stays whole.
    r.unit = q.exponent != 0 ? word.substr(1) : word;
  }
  r.ac = q.coupling == Coupling::Ac || q.coupling == Coupling::AcDc;
  r.dc = q.coupling == Coupling::Dc || q.coupling == Coupling::AcDc;
  return r;
}

// For "P1: 979.0 µA DC" the words are 979.0, µA and DC. One decimal gives a tolerance of 0.05; the
// prefix then scales both, to 979e-6 and 0.05e-6, and leaves the unit A. A line without ": " or
// with nothing after it gives an empty reading.
SideReading FromSigrokLine(const std::string& line) {
  SideReading r;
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
  // The first pass looks up the whole word and, if that fails, strips one prefix; the second looks
  // up what is left.
  for (int pass = 0; pass < 2 && r.unit.empty(); ++pass) {
    for (const auto& u : kUnits)
      if (symbol == u.symbol) r.unit = u.unit;
    if (!r.unit.empty() || pass == 1) break;
    for (const auto& p : kPrefixes) {
      const std::size_t n = std::strlen(p.prefix);
      // The length check keeps a word that is nothing but a prefix letter from turning into an
      // empty unit.
      if (unit.compare(0, n, p.prefix) == 0 && unit.size() > n) {
        symbol = unit.substr(n);
        r.value *= std::pow(10.0, p.exponent);
        r.tolerance *= std::pow(10.0, p.exponent);
        break;
      }
    }
  }
  // An unknown unit is kept as printed, so it shows up in the comparison instead of passing for no
  // unit.
  if (r.unit.empty()) r.unit = unit;
  for (std::size_t i = 2; i < words.size(); ++i) {
    r.ac = r.ac || words[i] == "AC";
    r.dc = r.dc || words[i] == "DC";
  }
  return r;
}

bool SameReading(const SideReading& a, const SideReading& b) {
  if (a.has != b.has) return false;
  if (!a.has) return true;
  // Half a printed digit, widened slightly for rounding, plus a millionth of the larger value. The
  // second part is all that remains when both tolerances are 0.
  const double tolerance = std::fmax(a.tolerance, b.tolerance) * (1 + 1e-9) +
                           1e-6 * std::fmax(std::fabs(a.value), std::fabs(b.value));
  // NaN equals nothing, and infinity minus infinity is NaN, so both need a test of their own
  // before the difference is taken.
  const bool close = (std::isnan(a.value) && std::isnan(b.value)) || a.value == b.value ||
                     std::fabs(a.value - b.value) <= tolerance;
  return close && a.unit == b.unit && a.ac == b.ac && a.dc == b.dc;
}

std::vector<std::string> TextLines(const std::string& text) {
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = text.find('\n', at);
    lines.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
    at = end == std::string::npos ? text.size() : end + 1;
  }
  return lines;
}

std::string RunSigrokOnPty(const std::string& program, const char* shim, const std::string& directory,
                           const std::string& driver, const std::string& deviceOptions,
                           const std::vector<std::string>& arguments, char lineEnd, double deadlineSeconds,
                           const std::function<std::string(const std::string& line)>& answer,
                           const std::string& terminal) {
  // Both stay -1 when a terminal is given: poll skips a negative descriptor and reports no events
  // for it, and the closing loops pass over it.
  int master = -1, slave = -1;
  char name[128] = {};
  if (terminal.empty()) {
    if (::openpty(&master, &slave, name, nullptr, nullptr) != 0) Fail("openpty failed");
    // Raw mode keeps the line discipline from echoing the replies or translating line ends. The
    // slave stays open here until the end, so the master does not report a hang-up while
    // sigrok-cli has the terminal closed.
    termios raw{};
    ::tcgetattr(slave, &raw);
    ::cfmakeraw(&raw);
    ::tcsetattr(slave, TCSANOW, &raw);
  } else {
    std::snprintf(name, sizeof name, "%s", terminal.c_str());
  }
  const std::string classDir = MakeTtyClass(directory, name);
  int out[2], keys[2];
  // Nothing is written to the keys pipe. Its write end is held open so that sigrok-cli's standard
  // input does not reach end of file.
  if (::pipe(out) < 0 || ::pipe(keys) < 0) Fail("pipe failed");
  std::vector<std::string> argv = {"sigrok-cli", "-d", driver + ":conn=" + name + deviceOptions};
  for (const std::string& argument : arguments) argv.push_back(argument);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(keys[0], 0);
    ::dup2(out[1], 1);
    for (int fd : {out[0], out[1], keys[0], keys[1], master})
      if (fd >= 0) ::close(fd);
    EnterNamespace(classDir);
    ::setenv("LD_PRELOAD", shim, 1);
    std::vector<char*> pointers;
    for (std::string& a : argv) pointers.push_back(a.data());
    pointers.push_back(nullptr);
    ::execv(program.c_str(), pointers.data());
    ::_exit(127);
  }
  ::close(out[1]);
  ::close(keys[0]);
  if (master >= 0) ::fcntl(master, F_SETFL, O_NONBLOCK);
  std::string heard, printed;
  const double deadline = Now() + deadlineSeconds;
  bool ended = false;
  while (!ended && Now() < deadline) {
    pollfd fds[2] = {{master, POLLIN, 0}, {out[0], POLLIN, 0}};
    // The 200 ms limit brings the loop back to the deadline check even when both sides are silent.
    if (::poll(fds, 2, 200) <= 0) continue;
    char buffer[4096];
    if ((fds[0].revents & POLLIN) != 0) {
      const ssize_t got = ::read(master, buffer, sizeof buffer);
      // A read may end in the middle of a line, so the rest waits in heard for the next one; a
      // failed read gives -1 and skips the loop.
      for (ssize_t i = 0; i < got; ++i) {
        if (buffer[i] != lineEnd) {
          heard += buffer[i];
          continue;
        }
        if (!heard.empty() && heard.back() == '\r') heard.pop_back();
        const std::string reply = answer(heard);
        heard.clear();
        if (!reply.empty() && ::write(master, reply.data(), reply.size()) < 0) Fail("write to the terminal failed");
      }
    }
    // After a hang-up, read still delivers what is left in the pipe, and only its 0 ends the loop,
    // so the last output is not lost.
    if ((fds[1].revents & (POLLIN | POLLHUP)) != 0) {
      const ssize_t got = ::read(out[0], buffer, sizeof buffer);
      if (got <= 0)
        ended = true;
      else
        printed.append(buffer, static_cast<std::size_t>(got));
    }
  }
  ::kill(pid, SIGTERM);
  // Reached after the deadline as well as after a normal end, hence the signal first.
  Reap(pid);
  for (int fd : {master, slave, out[0], keys[1]})
    if (fd >= 0) ::close(fd);
  return printed;
}

// Each marker opens a new group, so n markers make n + 1 groups: reading, marker, reading, marker
// gives two groups of one and an empty last one.
SigrokGroups SplitAtMarkers(const std::string& analog, const std::string& csv, double markerValue,
                            const std::string& markerUnit) {
  SigrokGroups groups;
  groups.said.emplace_back();
  groups.values.emplace_back();
  for (const std::string& line : TextLines(analog)) {
    if (line.rfind("P1: ", 0) != 0) continue;
    const SideReading r = FromSigrokLine(line);
    if (r.has && std::fabs(r.value - markerValue) <= r.tolerance && r.unit == markerUnit)
      groups.said.emplace_back();
    else
      groups.said.back().push_back(r);
  }
  if (csv.empty()) {  // the analog lines' values, to their digits
    groups.values = groups.said;
    return groups;
  }
  for (const std::string& line : TextLines(csv)) {
    char* end = nullptr;
    const double value = std::strtod(line.c_str(), &end);
    // Comments, headers and other lines that are not one whole number are passed over.
    if (line.empty() || line[0] == ';' || end == line.c_str() || *end != '\0') continue;
    if (std::fabs(value - markerValue) < 1e-5)
      groups.values.emplace_back();
    else
      groups.values.back().push_back(SideReading{true, value, "", false, false, 0});
  }
  return groups;
}

int CompareAndPrint(const std::vector<std::string>& labels, const std::vector<SideReading>& qelvo,
                    const SigrokGroups& groups, const std::string& analog, const std::string& csv) {
  const auto& said = groups.said;
  const auto& values = groups.values;
  // One group more than there are replies proves that the marker after the last reply arrived too.
  if (said.size() < labels.size() + 1 || values.size() != said.size())
    Skip("sigrok-cli gave " + std::to_string(said.size() - 1) + " and " + std::to_string(values.size() - 1) +
         " of " + std::to_string(labels.size()) + " markers:\n" + analog + csv);
  int differences = 0;
  for (std::size_t i = 0; i < labels.size(); ++i) {
    SideReading sigrok = said[i].empty() ? SideReading{} : said[i][0];
    // The CSV value carries more digits than the analog line, so it replaces the printed one and
    // the tolerance drops to 0. Without a CSV run the printed digits and their tolerance must
    // stand.
    if (sigrok.has && values[i].size() == 1 && !csv.empty()) {
      sigrok.value = values[i][0].value;
      sigrok.tolerance = 0;
    }
    // A reply that sigrok-cli turned into two readings counts as different even if the first one
    // agrees; no reading on either side counts as the same.
    const bool same = SameReading(qelvo[i], sigrok) && said[i].size() <= 1 && said[i].size() == values[i].size();
    differences += same ? 0 : 1;
    std::printf("%-7s %-36s qelvo: %-26s sigrok: %s\n", same ? "same" : "DIFFERS", labels[i].c_str(),
                Describe(qelvo[i]).c_str(), Describe(sigrok).c_str());
  }
  return differences;
}
