// What it costs that every data row is on the disk when it is written: a
// row handed to the file system alone, and a row synced (fdatasync) as the
// recording writes it, through the file operations of the real hosts, in a
// directory on the disk the benchmark is run from (not a tmpfs, where a
// sync costs nothing). Rows are 13 bytes, as a row of a run-time recording.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "linux/posix_files.h"

namespace {

constexpr char kRow[] = "12345\t1.2345\r\n";

// A directory of its own beside the benchmark's working directory, removed
// at the end; the current directory while it lives.
class ScratchHere {
 public:
  ScratchHere() : previous_(std::filesystem::current_path()) {
    std::string pattern = (previous_ / "row-sync-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data()) != nullptr ? pattern : std::string();
    if (!path_.empty()) std::filesystem::current_path(path_);
  }
  ~ScratchHere() {
    std::filesystem::current_path(previous_);
    if (!path_.empty()) std::filesystem::remove_all(path_);
  }
  ScratchHere(const ScratchHere&) = delete;
  ScratchHere& operator=(const ScratchHere&) = delete;
  bool Made() const { return !path_.empty(); }

 private:
  std::filesystem::path previous_;
  std::string path_;
};

void WriteRows(benchmark::State& state, bool synced) {
  ScratchHere scratch;
  PosixFiles files;
  std::unique_ptr<HostFile> file;
  if (!scratch.Made() || files.Open("rows.txt", FileOpening::New, file) != 0) {
    state.SkipWithError("cannot make a file in the working directory");
    return;
  }
  for (auto _ : state) {
    std::size_t written = 0;
    if (file->Write(kRow, sizeof kRow - 1, written) != 0 || (synced && file->SyncData() != 0)) {
      state.SkipWithError("writing failed");
      break;
    }
  }
  file->Close();
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
  state.SetLabel(synced ? "written and synced" : "written only");
}

void RowWrittenOnly(benchmark::State& state) { WriteRows(state, false); }
void RowWrittenAndSynced(benchmark::State& state) { WriteRows(state, true); }

BENCHMARK(RowWrittenOnly)->UseRealTime();
BENCHMARK(RowWrittenAndSynced)->UseRealTime();

}  // namespace
