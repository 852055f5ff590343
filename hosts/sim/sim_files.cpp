#include "hosts/sim/sim_files.h"

#include <algorithm>

// One fault per kind of operation.
struct SimFileFaults {
  struct Fault {
    bool armed = false;
    int errnoValue = 0;
    std::int64_t allowance = 0;  // operations (or bytes) that still succeed
  };
  Fault byOperation[4];
  Fault& Of(FileOperation operation) { return byOperation[static_cast<int>(operation)]; }
};

namespace {

using Fault = SimFileFaults::Fault;

// True, with the fault's errno in err, when the fault fails this operation
// (an Open or a Rename).
bool FailsByFault(Fault& fault, FileError& err) {
  if (!fault.armed) return false;
  if (fault.allowance > 0) {
    --fault.allowance;
    return false;
  }
  err = fault.errnoValue;
  return true;
}

// An open file whose writes meet the Write fault: cut short once its
// allowance of bytes is used up, failed after that.
class SimFile : public HostFile {
 public:
  SimFile(std::unique_ptr<HostFile> real, std::shared_ptr<SimFileFaults> faults)
      : real_(std::move(real)), faults_(std::move(faults)) {}

  FileError Write(const char* data, std::size_t size, std::size_t& written) override {
    Fault& fault = faults_->Of(FileOperation::Write);
    if (!fault.armed) return real_->Write(data, size, written);
    written = 0;
    if (fault.allowance <= 0) return fault.errnoValue;
    const FileError err =
        real_->Write(data, std::min(size, static_cast<std::size_t>(fault.allowance)), written);
    fault.allowance -= static_cast<std::int64_t>(written);
    return err;
  }
  FileError CutTo(std::int64_t length) override { return real_->CutTo(length); }
  FileError Length(std::int64_t& length) override { return real_->Length(length); }
  FileError Sync() override { return 0; }
  FileError SyncData() override { return 0; }
  FileError Identify(FileIdentity& identity) override { return real_->Identify(identity); }
  FileError Hold(std::unique_ptr<HostFileHold>& hold) override { return real_->Hold(hold); }
  FileError Close() override { return real_->Close(); }

 private:
  std::unique_ptr<HostFile> real_;
  std::shared_ptr<SimFileFaults> faults_;
};

}  // namespace

SimFiles::SimFiles() : faults_(std::make_shared<SimFileFaults>()) {}

void SimFiles::InjectFault(FileOperation operation, int errnoValue, std::int64_t afterCount) {
  faults_->Of(operation) = Fault{true, errnoValue, afterCount};
}

void SimFiles::ClearFaults() { *faults_ = SimFileFaults{}; }

FileError SimFiles::Open(const std::string& name, FileOpening how, std::unique_ptr<HostFile>& file) {
  FileError err = 0;
  if (FailsByFault(faults_->Of(FileOperation::Open), err)) return err;
  std::unique_ptr<HostFile> real;
  err = real_.Open(name, how, real);
  if (err == 0) file = std::make_unique<SimFile>(std::move(real), faults_);
  return err;
}

FileError SimFiles::Look(const std::string& name, NameHolder& holder) { return real_.Look(name, holder); }

FileError SimFiles::Identify(const std::string& name, FileIdentity& identity, std::int64_t& length) {
  return real_.Identify(name, identity, length);
}

bool SimFiles::HeldElsewhere(const std::string& name) { return real_.HeldElsewhere(name); }

void SimFiles::HoldDirectory(std::unique_ptr<HostFileHold>& hold) { real_.HoldDirectory(hold); }

FileError SimFiles::SyncDirectory() { return 0; }

bool SimFiles::Exists(const std::string& name) { return real_.Exists(name); }

FileError SimFiles::Delete(const std::string& name) {
  FileError err = 0;
  if (FailsByFault(faults_->Of(FileOperation::Delete), err)) return err;
  return real_.Delete(name);
}

FileError SimFiles::RenameNoReplace(const std::string& from, const std::string& to, bool& oldNameKept) {
  oldNameKept = false;
  FileError err = 0;
  if (FailsByFault(faults_->Of(FileOperation::Rename), err)) return err;
  return real_.RenameNoReplace(from, to, oldNameKept);
}
