#include "support/scenario.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "flow/program_flow.h"
#include "flow/run.h"
#include "pc/serial.h"

void TypeParameters(SimHost& host, std::initializer_list<std::string> answers) {
  int field = 0;
  for (const std::string& answer : answers) {
    if (field == 4)
      host.Type(answer.empty() ? "\r" : answer);
    else
      host.Type(answer + "\r");
    ++field;
  }
}

std::string RecordMetexMinute(const MetexMeterOptions& options, const std::string& yMax, const std::string& title,
                              const ScratchDirectory& dir, const std::function<void(SimHost&)>& whileRecording) {
  ::Run run;
  SimHost host;
  ConnectToCom1(host, std::make_shared<SimMetexMeter>(options));
  TypeParameters(host, {"1", "", yMax, "1", "", title});
  host.Keys("3");
  host.Keys("1");
  host.Keys("\r", 5);
  if (whileRecording) host.Check(whileRecording, 35);
  // Stepping by whole timeouts, the elapsed time may pass over the planned
  // end; the recording still ends by itself.
  host.Keys("e", 70);  // leaves the final figures
  host.Keys("n");
  EXPECT_EQ(host.Run([&] { return RunProgram(run); }), 0);
  return dir.Read(run.logger.files.dataFileName);
}

ScratchDirectory::ScratchDirectory() {
  char pattern[] = "/tmp/qelvo-test-XXXXXX";
  path_ = ::mkdtemp(pattern);
  previous_ = std::filesystem::current_path().string();
  std::filesystem::current_path(path_);
}

ScratchDirectory::~ScratchDirectory() {
  std::filesystem::current_path(previous_);
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string ScratchDirectory::Read(const std::string& name) const {
  std::ifstream in(path_ + "/" + name, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

bool ScratchDirectory::Exists(const std::string& name) const { return std::filesystem::exists(path_ + "/" + name); }

std::vector<std::string> ScratchDirectory::TextFiles() const {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(path_))
    if (entry.path().extension() == ".txt") names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

void ConnectToCom1(SimHost& host, std::shared_ptr<SimSerialModel> meter) {
  static const std::string path = "/dev/ttyUSB-sim";
  host.AttachDevice(path, std::move(meter));
  ClearPortMap();
  MapPortAddress(0x3F8, path);
  for (int offset = kPortTableOffset; offset < kPortTableOffset + 8; ++offset) PokeBios(offset, 0);
  PokeBios(kPortTableOffset, 0xF8);
  PokeBios(kPortTableOffset + 1, 0x03);
}

std::vector<std::string> FileLines(const std::string& file) {
  std::vector<std::string> lines;
  std::string line;
  std::istringstream in(file);
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

std::vector<std::string> DataRows(const std::string& file) {
  std::vector<std::string> rows;
  for (const std::string& line : FileLines(file))
    if (!line.empty() && line[0] != ';') rows.push_back(line);
  return rows;
}

std::vector<std::string> WrittenRows(const std::string& file) {
  return DataRows(file.substr(0, file.rfind('\n') + 1));
}

int RowSeconds(const std::string& row) { return std::stoi(row.substr(0, row.find('\t'))); }

void ExpectRowForEverySecond(const std::vector<std::string>& rows) {
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_GE(RowSeconds(rows[i]), static_cast<int>(i)) << "recorded before it was due: " << rows[i];
    if (i > 0) {
      EXPECT_GE(RowSeconds(rows[i]), RowSeconds(rows[i - 1])) << "out of order: " << rows[i];
    }
  }
}

int CountTones(const SimHost& host, int frequency) {
  int count = 0;
  for (const auto& tone : host.tones) count += tone.frequency == frequency;
  return count;
}

std::string DataFileName(const ScratchDirectory& dir) {
  for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
    if (entry.path().extension() == ".txt" && entry.path().filename() != "fehler.txt")
      return entry.path().filename().string();
  return {};
}
