// Helpers for scenario tests on the simulated host.
#pragma once

#include <gmock/gmock.h>

#include <functional>
#include <initializer_list>
#include <memory>
#include <vector>
#include <string>

#include "hosts/sim/sim_host.h"
#include "support/sim_meters.h"

// Types the six answers of the parameter dialog (run time, minimum,
// maximum, interval, time base key, title), each line ended by Enter; the
// time base is a single key (empty: Enter).
void TypeParameters(SimHost& host, std::initializer_list<std::string> answers);

// A fresh empty working directory for the files a run writes; removed at
// the end of the test.
class ScratchDirectory {
 public:
  ScratchDirectory();
  ~ScratchDirectory();
  const std::string& path() const { return path_; }
  std::string Read(const std::string& name) const;  // whole file, empty when missing
  bool Exists(const std::string& name) const;
  // The names of the .txt files in it, in order.
  std::vector<std::string> TextFiles() const;

 private:
  std::string path_;
  std::string previous_;
};

// Puts a meter model behind COM1 (address 3F8h) and empties the other slots.
void ConnectToCom1(SimHost& host, std::shared_ptr<SimSerialModel> meter);

// A one-minute recording at a one-second interval of a Metex meter on COM1
// (meter 3, 9600 baud), started 5 s after the program with the title and
// the Y maximum given (empty: the default); `whileRecording` looks at the
// host 30 s after the start. The data file it left in `dir`.
std::string RecordMetexMinute(const MetexMeterOptions& options, const std::string& yMax, const std::string& title,
                              const ScratchDirectory& dir, const std::function<void(SimHost&)>& whileRecording = {});

// Lines of a file with their CR LF removed, and the sample rows among them
// (the lines that are neither empty nor comments).
std::vector<std::string> FileLines(const std::string& file);
std::vector<std::string> DataRows(const std::string& file);
// The sample rows of a data file the program is still writing: those whose
// line end is written (a row being written may be read in part).
std::vector<std::string> WrittenRows(const std::string& file);

// The seconds of a sample row (its first field).
int RowSeconds(const std::string& row);
// A row for each sample due at a one-second interval, in order: a sample is
// recorded at its second or, after a pass that was held up, at a later one,
// never before.
void ExpectRowForEverySecond(const std::vector<std::string>& rows);

// Tones of one frequency the program played.
int CountTones(const SimHost& host, int frequency);

// The measurement data file a run left in the scratch directory (the .txt
// that is not the error log); empty when there is none.
std::string DataFileName(const ScratchDirectory& dir);
