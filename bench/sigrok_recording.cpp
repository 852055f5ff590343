// sigrok-cli reading the same stream as qelvo, with its driver for the meter
// family (voltcraft-vc820-ser for the VC820 frames; uni-t-ut61d-ser,
// uni-t-ut61e-ser and uni-t-ut71c-ser for the FS9922, ES51922 and UT71x
// ones), for as long, its readings counted: the floor of a program made for reading meters.
//
// libserialport takes a pseudo-terminal for a broken port: the terminal
// answers no modem-line calls, and the library looks every port up in
// sysfs. So sigrok-cli runs with a shim preloaded that answers those calls
// (the shared object QELVO_BENCH_PTYSHIM_LIB names; bench/run builds it from
// the source QELVO_BENCH_PTYSHIM names, which is no part of Qelvo), and in a
// mount namespace of its own, where a directory with a sysfs entry for the
// pseudo-terminal stands over /sys/class/tty. That needs root.
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <utility>
#include <cstring>
#include <string>

#include "bench_support.h"
#include "sigrok_pty.h"


int SigrokRecording(const std::string& meterType, double seconds, const std::string& directory) {
  const std::string program = FindProgram("sigrok-cli");
  if (program.empty()) Skip("sigrok-cli is not installed (Debian package sigrok-cli, packages/bench)");
  // sigrok-cli's driver for each family the emulator plays.
  std::string driver;
  for (const auto& [type, name] : {std::pair{"vc820", "voltcraft-vc820-ser"}, std::pair{"fs9922", "uni-t-ut61d-ser"},
                                   std::pair{"es51922", "uni-t-ut61e-ser"}, std::pair{"ut71x", "uni-t-ut71c-ser"}})
    if (meterType == type) driver = name;
  // On the LAN sigrok-cli's scpi-dmm driver connects to the meter's raw
  // socket: no pseudo-terminal, so neither the shim nor a namespace.
  const bool lan = meterType == "scpi-tcp";
  if (lan) driver = "scpi-dmm";
  if (driver.empty()) Skip("no sigrok driver chosen for " + meterType);
  const char* shim = std::getenv("QELVO_BENCH_PTYSHIM_LIB");
  if (!lan && (shim == nullptr || *shim == '\0' || ::access(shim, R_OK) != 0))
    Skip("no pty shim for sigrok-cli (QELVO_BENCH_PTYSHIM names its source)");
  if (!lan && ::geteuid() != 0) Skip("sigrok-cli on a pseudo-terminal needs root (a mount namespace of its own)");
  Meter meter;
  meter.Start(meterType);
  const std::string classDir = lan ? std::string() : MakeTtyClass(directory, meter.path);
  int out[2], keys[2];
  if (::pipe(out) < 0 || ::pipe(keys) < 0) Fail("pipe failed");
  // tcp://127.0.0.1:PORT is sigrok's tcp-raw/127.0.0.1/PORT.
  const std::string port = meter.path.substr(meter.path.rfind(':') + 1);
  const std::string device = driver + ":conn=" + (lan ? "tcp-raw/127.0.0.1/" + port : meter.path);
  pid_t pid = ::fork();
  if (pid == 0) {
    // Standard input stays open and silent: sigrok-cli ends its continuous
    // acquisition at the first key or at the end of its input.
    ::dup2(keys[0], 0);
    ::dup2(out[1], 1);
    ::dup2(out[1], 2);
    for (int fd : {out[0], out[1], keys[0], keys[1]}) ::close(fd);
    if (!lan) {
      EnterNamespace(classDir);
      ::setenv("LD_PRELOAD", shim, 1);
    }
    ::execl(program.c_str(), "sigrok-cli", "-l", "2", "-d", device.c_str(), "--continuous",
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(out[1]);
  ::close(keys[0]);
  long lines = 0;             // readings
  std::string line, message;  // the line being read, the last that is none
  // Reads what sigrok-cli says until the deadline or until it has given
  // `readings` readings; false when it has ended.
  auto pump = [&](double deadline, long readings) {
    while (lines < readings) {
      const double left = deadline - Now();
      if (left <= 0) return true;
      pollfd fd{out[0], POLLIN, 0};
      if (::poll(&fd, 1, static_cast<int>(left * 1000) + 1) <= 0) continue;
      char buffer[4096];
      const ssize_t got = ::read(out[0], buffer, sizeof buffer);
      if (got <= 0) return false;  // sigrok-cli has ended
      for (ssize_t i = 0; i < got; ++i) {
        if (buffer[i] != '\n') {
          if (line.size() < 200) line += buffer[i];
          continue;
        }
        // Log lines ("sr: ...", our own "qelvo-bench: ...") and the closing
        // words are no readings.
        const bool log = line.rfind("sr: ", 0) == 0 || line.rfind("qelvo-bench: ", 0) == 0;
        if (log || line.find("evices found") != std::string::npos) {
          if (message.empty() || log) message = line;
        } else {
          ++lines;
        }
        line.clear();
      }
    }
    return true;
  };
  // The measurement starts with the first reading, after the scan.
  const bool reading = pump(Now() + 15, 1) && lines > 0;
  const double cpuBefore = CpuSoFar(pid), begin = Now();
  const long readsBefore = ReadCallsSoFar(pid), linesBefore = lines;
  if (reading) pump(begin + seconds, 1L << 40);
  const double cpu = CpuSoFar(pid) - cpuBefore, wall = Now() - begin;
  const long reads = ReadCallsSoFar(pid) - readsBefore, readings = lines - linesBefore;
  const int libraries = SharedLibraries(pid);
  ::kill(pid, SIGINT);
  Pause(0.2);
  ::kill(pid, SIGTERM);
  const Usage usage = Reap(pid);
  ::close(out[0]);
  ::close(keys[1]);
  meter.Stop();
  if (!reading || readings < seconds / 2) {
    // "sr: serial-libsp: Attempt to open ..." says most without its prefixes.
    for (const char* prefix : {"sr: ", "qelvo-bench: ", "serial-libsp: ", "serial: "})
      if (message.rfind(prefix, 0) == 0) message.erase(0, std::strlen(prefix));
    Skip("sigrok-cli read " + std::to_string(readings) + " readings from the emulator's pseudo-terminal" +
         (message.empty() ? "" : " (" + message + ")"));
  }
  std::printf("cpu=%.3f window_wall=%.2f core_percent=%.3f cpu_per_min=%.3f peak_mb=%.2f readings=%ld libs=%d "
              "reads_per_s=%.1f\n",
              cpu, wall, 100 * cpu / wall, 60 * cpu / wall, usage.peakMb, readings, libraries,
              static_cast<double>(reads) / wall);
  return 0;
}
