// What the whole-program benchmarks share.
#include "bench_support.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

double Now() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

[[noreturn]] void Fail(const std::string& message) {
  std::fprintf(stderr, "qelvo_pty_recording: %s\n", message.c_str());
  std::exit(1);
}

Usage Reap(pid_t pid, int* status) {
  int code = 0;
  rusage usage{};
  if (::wait4(pid, &code, 0, &usage) < 0) Fail("wait4 failed");
  if (status != nullptr) *status = code;
  return Usage{static_cast<double>(usage.ru_utime.tv_sec) + usage.ru_utime.tv_usec / 1e6,
               static_cast<double>(usage.ru_stime.tv_sec) + usage.ru_stime.tv_usec / 1e6,
               static_cast<double>(usage.ru_maxrss) * 1024.0 / 1e6};  // ru_maxrss is in KiB
}

namespace {

// Nanoseconds on a processor of all threads of a running process, from
// /proc/PID/task/TID/schedstat; -1 when that cannot be read.
double ScheduledSeconds(pid_t pid) {
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  DIR* dir = ::opendir(tasks.c_str());
  if (dir == nullptr) return -1;
  double nanos = 0;
  bool any = false;
  while (dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    std::ifstream stat(tasks + "/" + entry->d_name + "/schedstat");
    double onCpu = 0;
    if (stat >> onCpu) {
      nanos += onCpu;
      any = true;
    }
  }
  ::closedir(dir);
  return any ? nanos / 1e9 : -1;
}

}  // namespace

// The scheduler's account in nanoseconds where the kernel keeps it, the
// clock ticks of /proc/PID/stat (10 ms steps) otherwise.
double CpuSoFar(pid_t pid) {
  if (const double scheduled = ScheduledSeconds(pid); scheduled >= 0) return scheduled;
  std::string path = "/proc/" + std::to_string(pid) + "/stat";
  FILE* file = std::fopen(path.c_str(), "r");
  if (file == nullptr) return 0;
  char buffer[1024] = {};
  std::size_t got = std::fread(buffer, 1, sizeof buffer - 1, file);
  std::fclose(file);
  buffer[got] = 0;
  const char* p = std::strrchr(buffer, ')');
  if (p == nullptr) return 0;
  // Fields after the command name: state is field 3, utime 14, stime 15.
  unsigned long utime = 0, stime = 0;
  if (std::sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &utime, &stime) != 2) return 0;
  return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

long ReadCallsSoFar(pid_t pid) {
  std::ifstream io("/proc/" + std::to_string(pid) + "/io");
  std::string name;
  long value = 0;
  while (io >> name >> value)
    if (name == "syscr:") return value;
  return -1;
}

// Shared libraries a running process has mapped: the distinct files of its
// memory map whose names hold ".so".
int SharedLibraries(pid_t pid) {
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  std::set<std::string> files;
  std::string line;
  while (std::getline(maps, line)) {
    const std::size_t slash = line.find('/');
    if (slash == std::string::npos) continue;
    const std::string file = line.substr(slash);
    const std::size_t base = file.rfind('/');
    if (file.find(".so", base) != std::string::npos) files.insert(file);
  }
  return static_cast<int>(files.size());
}

std::string FindProgram(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    const std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return {};
}

void Skip(const std::string& why) {
  std::printf("skipped=\"%s\"\n", why.c_str());
  std::exit(0);
}

void Pause(double seconds) {
  timespec ts{static_cast<time_t>(seconds), static_cast<long>((seconds - static_cast<double>(static_cast<time_t>(seconds))) * 1e9)};
  while (::nanosleep(&ts, &ts) < 0 && errno == EINTR) {
  }
}

namespace {
struct MeterKey {
  const char* type;
  const char* key;
};
// scpi-tcp: the emulator's SCPI bench meter on a TCP port of 127.0.0.1.
constexpr MeterKey kMeterKeys[] = {{"metex", "3"}, {"vc820", "4"}, {"fs9922", "5"},    {"es51922", "6"},
                                   {"ut71x", "7"}, {"sim", "\r"}, {"scpi-tcp", "b"}};
}  // namespace

bool KnownMeter(const std::string& type) { return !DeviceKey(type).empty(); }

std::string DeviceKey(const std::string& type) {
  for (const MeterKey& m : kMeterKeys)
    if (type == m.type) return m.key;
  return "";
}

void Meter::Start(const std::string& type) {
  int out[2];
  if (::pipe(out) < 0) Fail("pipe failed");
  pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], 1);
    ::close(out[0]);
    ::close(out[1]);
    if (type == "metex")
      ::execl(QELVO_METER_BINARY, QELVO_METER_BINARY, "--type", "metex", "--baud", "9600", static_cast<char*>(nullptr));
    else if (type == "scpi-tcp")
      ::execl(QELVO_METER_BINARY, QELVO_METER_BINARY, "--type", "scpi", "--tcp", "0", static_cast<char*>(nullptr));
    else
      ::execl(QELVO_METER_BINARY, QELVO_METER_BINARY, "--type", type.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(out[1]);
  char ch = 0;
  while (::read(out[0], &ch, 1) == 1 && ch != '\n') path += ch;
  ::close(out[0]);  // the emulator prints a new path only with --reopen
  if (path.empty()) Fail("qelvo-meter printed no terminal path");
}

Usage Meter::Stop() {
  ::kill(pid, SIGTERM);
  return Reap(pid);
}

long DataRows(const std::string& directory) {
  long rows = 0;
  DIR* dir = ::opendir(directory.c_str());
  if (dir == nullptr) return -1;
  while (dirent* entry = ::readdir(dir)) {
    std::string name = entry->d_name;
    if (name.size() != 12 || name.substr(8) != ".txt") continue;
    FILE* file = std::fopen((directory + "/" + name).c_str(), "rb");
    if (file == nullptr) continue;
    char line[512];
    while (std::fgets(line, sizeof line, file) != nullptr)
      if (line[0] != ';' && line[0] != '\r' && line[0] != '\n') ++rows;
    std::fclose(file);
  }
  ::closedir(dir);
  return rows;
}

