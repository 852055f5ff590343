// The files of the simulated host: the real files of the current directory
// (the tests' scratch directory), never synced to the disk (the tests need
// no power-cut safety and run faster without), with the faults of a file
// system on demand for the cases a test cannot set up for real (the tests run as
// root, for whom permissions and read-only modes do not hold).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "linux/posix_files.h"
#include "pc/host_files.h"

enum class FileOperation { Open, Write, Rename, Delete };

struct SimFileFaults;

class SimFiles : public HostFiles {
 public:
  SimFiles();

  // From now on the operation fails with errnoValue, after afterCount more
  // succeed: for Open, Rename and Delete afterCount operations, for Write
  // afterCount bytes (so a write can end short, as on a disk that fills
  // up). The fault stays, as a full disk stays full, until ClearFaults.
  // Files already open meet it too.
  void InjectFault(FileOperation operation, int errnoValue, std::int64_t afterCount = 0);
  void ClearFaults();

  FileError Open(const std::string& name, FileOpening how, std::unique_ptr<HostFile>& file) override;
  FileError Look(const std::string& name, NameHolder& holder) override;
  FileError Identify(const std::string& name, FileIdentity& identity, std::int64_t& length) override;
  bool HeldElsewhere(const std::string& name) override;
  void HoldDirectory(std::unique_ptr<HostFileHold>& hold) override;
  FileError SyncDirectory() override;
  bool Exists(const std::string& name) override;
  FileError Delete(const std::string& name) override;
  FileError RenameNoReplace(const std::string& from, const std::string& to, bool& oldNameKept) override;

 private:
  PosixFiles real_;
  // The faults, shared with the open files (which may outlive the host).
  std::shared_ptr<SimFileFaults> faults_;
};
