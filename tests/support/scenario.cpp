#include "support/scenario.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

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
