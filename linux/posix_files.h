// The files of this machine, for the real hosts and under the simulated
// one: names in the current directory, opened close-on-exec.
#pragma once

#include <memory>
#include <string>

#include "pc/host_files.h"

class PosixFiles : public HostFiles {
 public:
  FileError Open(const std::string& name, FileOpening how, std::unique_ptr<HostFile>& file) override;
  FileError Look(const std::string& name, NameHolder& holder) override;
  FileError Identify(const std::string& name, FileIdentity& identity, std::int64_t& length) override;
  // Locks with flock(2), which works across programs on local file systems.
  bool HeldElsewhere(const std::string& name) override;
  void HoldDirectory(std::unique_ptr<HostFileHold>& hold) override;
  FileError SyncDirectory() override;
  bool Exists(const std::string& name) override;
  FileError Delete(const std::string& name) override;
  // A second name made as a hard link, then the old name removed, so that
  // a name taken in the meantime is never replaced; where the file system
  // has no hard links, rename(2) after one more look at the new name.
  FileError RenameNoReplace(const std::string& from, const std::string& to, bool& oldNameKept) override;
};
