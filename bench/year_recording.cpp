// A long recording at 1-second interval in virtual time on the simulated
// host: the whole program runs unchanged, with simulated readings, and the
// data file is written into a scratch directory. Prints samples per wall
// second and the memory taken at the start, along the way and at the end,
// and beside the rate its floor: rows of the same length written into a
// file of the same directory by one write() each, measured in the same run.
// With QELVO_BENCH_PUBLISH=URL every sample also goes to that broker; the
// samples it did not take are counted.
//
//   qelvo_year_recording [DAYS [BUDGET [DIRECTORY]]]
//
// DAYS defaults to 366 (527040 minutes, the longest run time the dialog
// accepts). When the recording has taken more than BUDGET wall seconds
// (default 60) at one of its daily looks, it is cut short there and the
// figures are those of the days recorded, the time for the whole span
// extrapolated. DIRECTORY (default $TMPDIR or /tmp) receives the scratch
// directory, which is removed afterwards.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "flow/program_flow.h"
#include "linux/mqtt_publisher.h"
#include "pc/side_channel.h"
#include "flow/run.h"
#include "state/logger_state.h"
#include "hosts/sim/sim_host.h"

namespace {

double ResidentMegabytes() {
  long pages = 0, resident = 0;
  if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(statm);
  }
  return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / 1e6;
}

double PeakMegabytes() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) * 1024.0 / 1e6;  // ru_maxrss is in KiB
}

// Rows per wall second that one write() each puts into a new file of
// `directory`: `rows` rows of `rowBytes` bytes. 0 when the file cannot be
// written.
double WriteFloor(const std::filesystem::path& directory, long rows, std::size_t rowBytes) {
  const std::string path = (directory / "floor.txt").string();
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return 0;
  std::string row(rowBytes > 2 ? rowBytes - 2 : 0, '1');
  row += "\r\n";
  const auto begin = std::chrono::steady_clock::now();
  bool written = true;
  for (long n = 0; n < rows && written; ++n) written = ::write(fd, row.data(), row.size()) == static_cast<ssize_t>(row.size());
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  ::close(fd);
  std::error_code error;
  std::filesystem::remove(path, error);
  return written && seconds > 0 ? static_cast<double>(rows) / seconds : 0;
}

// Thrown from a look to cut the recording short.
struct OutOfTime {};

struct Checkpoint {
  int day;
  std::int32_t samples;
  double wallSeconds;
  double residentMb;
};

}  // namespace

int main(int argc, char** argv) {
  const int days = argc > 1 ? std::atoi(argv[1]) : 366;
  const double budget = argc > 2 ? std::atof(argv[2]) : 60;
  if (days < 1 || days > 366 || budget <= 0) {
    std::fprintf(stderr, "usage: %s [DAYS 1..366 [BUDGET-SECONDS [DIRECTORY]]]\n", argv[0]);
    return 2;
  }
  std::string parent = argc > 3 ? argv[3] : (std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp");
  std::string pattern = parent + "/qelvo-year-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  const std::filesystem::path scratch = pattern;
  const std::filesystem::path previous = std::filesystem::current_path();
  std::filesystem::current_path(scratch);

  // QELVO_BENCH_PUBLISH=URL: every sample also goes to a broker.
  std::unique_ptr<MqttPublisher> publisher;
  if (const char* url = std::getenv("QELVO_BENCH_PUBLISH"); url != nullptr && *url != '\0') {
    PublishOptions options;
    options.url = url;
    options.source = "bench-year";
    std::string why, warning;
    publisher = MqttPublisher::Start(options, why, warning);
    if (publisher == nullptr) {
      std::fprintf(stderr, "--publish %s: %s\n", url, why.c_str());
      return 1;
    }
    SetSideChannel(publisher.get());
  }

  SimHost host;
  host.idleLimitSeconds = 400.0 * 86400;
  // Run time in minutes, Y from 0 to 4, interval 1 s, run-time axis, title;
  // simulation; Enter starts the recording.
  host.Type(std::to_string(days * 1440) + "\r").Type("0\r").Type("4\r").Type("1\r").Type("\r").Type("Dauertest\r");
  host.Keys("\r");
  host.Keys("\r", 0.5);

  using Clock = std::chrono::steady_clock;
  const Clock::time_point begin = Clock::now();
  std::vector<Checkpoint> checkpoints;
  Run run;
  auto checkpoint = [&](int day) {
    return [&checkpoints, &run, begin, budget, day](SimHost&) {
      const double wall = std::chrono::duration<double>(Clock::now() - begin).count();
      checkpoints.push_back(Checkpoint{day, run.logger.progress.sampleCount, wall, ResidentMegabytes()});
      if (wall > budget) throw OutOfTime{};
    };
  };
  host.Check(checkpoint(0), 1);
  // One look a day; the last one falls just before the planned end.
  for (int day = 1; day < days; ++day) host.Check(checkpoint(day), 86400);
  // After the end of the run: leave the final figures, keep the file.
  host.Keys("e", 86400 + 3600);
  host.Keys("n");

  int code = -1;
  bool cut = false;
  try {
    code = host.Run([&] { return RunProgram(run); });
  } catch (const OutOfTime&) {
    cut = true;
  } catch (const SimScriptExhausted& exhausted) {
    std::fprintf(stderr, "The recording stopped waiting for a key:\n%s", exhausted.screen.c_str());
  }
  const double wall = std::chrono::duration<double>(Clock::now() - begin).count();
  const std::int32_t samples = run.logger.progress.sampleCount;
  SetSideChannel(nullptr);
  const std::uint64_t unpublished = publisher != nullptr ? publisher->Finish() : 0;
  std::uintmax_t fileBytes = 0;
  std::error_code error;
  if (!run.logger.files.dataFileName.empty()) fileBytes = std::filesystem::file_size(scratch / run.logger.files.dataFileName, error);
  // The floor: as many rows as were recorded (up to two million), of the
  // data file's mean row length, on the same disk.
  const long floorRows = samples > 2000000 ? 2000000L : (samples > 0 ? static_cast<long>(samples) : 0L);
  const std::size_t rowBytes =
      samples > 0 ? static_cast<std::size_t>(static_cast<double>(fileBytes) / samples + 0.5) : 0;
  const double floorRate = floorRows > 0 ? WriteFloor(scratch, floorRows, rowBytes) : 0;
  std::filesystem::current_path(previous);
  std::filesystem::remove_all(scratch, error);
  if ((code != 0 && !cut) || checkpoints.empty()) {
    std::fprintf(stderr, "The recording did not end normally (exit code %d)\n", code);
    return 1;
  }

  const Checkpoint& first = checkpoints.front();
  double lowest = first.residentMb, highest = first.residentMb;
  for (const Checkpoint& c : checkpoints) {
    if (c.residentMb < lowest) lowest = c.residentMb;
    if (c.residentMb > highest) highest = c.residentMb;
  }
  const Checkpoint& last = checkpoints.back();
  const double recordingWall = (cut ? last.wallSeconds : wall) - first.wallSeconds;
  const double rate = static_cast<double>(samples - first.samples) / recordingWall;
  std::printf("virtual run time        %d days (%d minutes), interval 1 s\n", days, days * 1440);
  if (cut) {
    std::printf("cut short               after %d days (%.1f s wall, over the budget of %.0f s)\n", last.day,
                last.wallSeconds, budget);
    std::printf("samples recorded        %ld\n", static_cast<long>(samples));
    std::printf("wall time, extrapolated %.0f s for %d days\n", static_cast<double>(days) * 86400 / rate, days);
  } else {
    std::printf("samples recorded        %ld (expected %ld)\n", static_cast<long>(samples),
                static_cast<long>(days) * 86400 + 1);
    std::printf("wall time               %.2f s\n", wall);
  }
  std::printf("samples per wall second %.0f\n", rate);
  std::printf("floor: write() per row  %.0f rows per wall second (%ld rows of %zu bytes, one write() each)\n",
              floorRate, floorRows, rowBytes);
  if (floorRate > 0)
    std::printf("beside the floor        %.2f x (goal: at least 0.8 x)\n", rate / floorRate);
  std::printf("data file               %.1f MB\n", static_cast<double>(fileBytes) / 1e6);
  std::printf("resident memory         %.2f MB after the start, %.2f MB at day %d; range %.2f-%.2f MB\n",
              first.residentMb, last.residentMb, last.day, lowest, highest);
  if (publisher != nullptr) {
    std::printf("peak memory             %.2f MB (getrusage; goal with a broker: under 20 MB)\n", PeakMegabytes());
    std::printf("published               %ld samples, %lu not taken by the broker (at most %ld unacknowledged)\n",
                static_cast<long>(samples), static_cast<unsigned long>(unpublished),
                static_cast<long>(MqttPublisher::kQueueLimit));
  } else {
    std::printf("peak memory             %.2f MB (getrusage)\n", PeakMegabytes());
  }
  return 0;
}
