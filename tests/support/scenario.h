// Helpers for scenario tests on the simulated host.
#pragma once

#include <gmock/gmock.h>

#include <initializer_list>
#include <string>

#include "platform/sim_host.h"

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

 private:
  std::string path_;
  std::string previous_;
};
