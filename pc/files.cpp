#include "pc/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "pc/failure.h"

namespace {

struct Channel {
  int fd = -1;
  bool binary = false;
  std::string path;  // the name on this machine, for the details of a failure
  off_t whole = 0;   // the length of the file after the last whole write
  Text pending;      // bytes not yet taken by the operating system
};
Channel channels[4];

// The faults a test injected (InjectFileFault), one per kind of operation.
struct InjectedFault {
  bool armed = false;
  int errnoValue = 0;
  std::int64_t allowance = 0;  // operations (or bytes) that still succeed
};
InjectedFault injectedFaults[3];
bool anyFaultInjected = false;

InjectedFault& FaultOf(FileOperation operation) { return injectedFaults[static_cast<int>(operation)]; }

// True, with errno set, when an injected fault fails this Open or Rename.
bool FailsByInjection(FileOperation operation) {
  if (!anyFaultInjected) return false;
  InjectedFault& fault = FaultOf(operation);
  if (!fault.armed) return false;
  if (fault.allowance > 0) {
    --fault.allowance;
    return false;
  }
  errno = fault.errnoValue;
  return true;
}

int OpenDescriptor(const std::string& path, int flags) {
  if (FailsByInjection(FileOperation::Open)) return -1;
  return ::open(path.c_str(), flags, 0666);
}

// write(2), cut short or failed as an injected fault says.
ssize_t WriteDescriptor(int fd, const char* data, std::size_t size) {
  InjectedFault* fault = nullptr;
  if (anyFaultInjected && FaultOf(FileOperation::Write).armed) fault = &FaultOf(FileOperation::Write);
  if (fault) {
    if (fault->allowance <= 0) {
      errno = fault->errnoValue;
      return -1;
    }
    size = std::min(size, static_cast<std::size_t>(fault->allowance));
  }
  ssize_t n = ::write(fd, data, size);
  if (fault && n > 0) fault->allowance -= n;
  return n;
}

// Why an operation failed, in a few words, for the detail of its failure.
std::string Cause(int err) {
  switch (err) {
    case EACCES: case EPERM: return "no permission";
    case EROFS: return "the file system is read-only";
    case ENOSPC: return "the disk is full";
    case EDQUOT: return "the disk quota is used up";
    case EFBIG: return "the file has reached its size limit";
    default: return std::strerror(err);
  }
}

// Refuses a name held by a symbolic link (dangling or not), a directory or
// anything else that is not a regular file, with a failure that says which;
// returns when the name holds a regular file or nothing.
void RefuseLinkOrDirectory(const std::string& path, const char* linkRefusal) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return;
  if (S_ISLNK(st.st_mode))
    RaiseFailure(FailureNumber::PathFileAccessError, path + " is a symbolic link; " + linkRefusal);
  if (S_ISDIR(st.st_mode)) RaiseFailure(FailureNumber::PathFileAccessError, path + " is a directory, not a file");
  if (!S_ISREG(st.st_mode)) RaiseFailure(FailureNumber::PathFileAccessError, path + " is not a regular file");
}

[[noreturn]] void RaiseOpenFailure(int err, const std::string& path, bool creating) {
  RefuseLinkOrDirectory(path, "Qelvo writes no file through a link");
  if (err == EEXIST) RaiseFailure(FailureNumber::FileAlreadyExists, path + " already exists; Qelvo replaces no file");
  RaiseErrnoFailure(err, (creating ? "Cannot create " : "Cannot open ") + path + ": " + Cause(err));
}

Channel& ChannelFor(FileChannel channel) {
  const int number = static_cast<int>(channel);
  if (number < 2 || number > 3) RaiseFailure(FailureNumber::BadFileNumber);
  return channels[number];
}

// The name on this machine's file system. The program's names are plain
// file names in the current directory; anything that would reach another
// directory is refused.
std::string HostName(const Text& name) {
  if (name.empty() || name.find('/') != Text::npos || name.find('\0') != Text::npos || name == "." ||
      name == "..")
    RaiseFailure(FailureNumber::BadFileName, name);
  return Utf8Glyphs(name);
}

// A write that did not go through whole is taken back: the file is cut to
// the end of the last whole write, so that it never ends in half a line (a
// cut-off row would read as a value of its own).
[[noreturn]] void TakeBackWrite(Channel& ch, int err, std::size_t done) {
  ch.pending.clear();
  bool cut = done == 0 || (::ftruncate(ch.fd, ch.whole) == 0 && ::lseek(ch.fd, ch.whole, SEEK_SET) >= 0);
  std::string cause = err == ENOSPC ? "The disk is full"
                      : err == EDQUOT ? "The disk quota is used up"
                      : err == EFBIG ? "The file has reached its size limit"
                                     : "Writing failed: " + Cause(err);
  RaiseErrnoFailure(err, cause + "; " + ch.path +
                             (cut ? " ends with the last line written in full" : " may end in a cut-off line"));
}

void Flush(Channel& ch) {
  std::size_t done = 0;
  while (done < ch.pending.size()) {
    ssize_t n = WriteDescriptor(ch.fd, ch.pending.data() + done, ch.pending.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      TakeBackWrite(ch, errno, done);
    }
    done += static_cast<std::size_t>(n);
  }
  ch.whole += static_cast<off_t>(done);
  ch.pending.clear();
}

void Open(FileChannel number, const Text& name, int flags, bool binary) {
  Channel& ch = ChannelFor(number);
  if (ch.fd >= 0) RaiseFailure(FailureNumber::FileAlreadyOpen);
  std::string path = HostName(name);
  int fd = OpenDescriptor(path, flags | O_CLOEXEC);
  if (fd < 0) RaiseOpenFailure(errno, path, (flags & O_EXCL) != 0);
  struct stat st {};
  if ((flags & O_APPEND) != 0 && ::fstat(fd, &st) != 0) {
    int err = errno;
    ::close(fd);
    RaiseErrnoFailure(err, path);
  }
  ch.fd = fd;
  ch.binary = binary;
  ch.path = path;
  ch.whole = (flags & O_APPEND) != 0 ? st.st_size : 0;
  ch.pending.clear();
}

}  // namespace

void CreateFileChannel(FileChannel channel, const Text& name) {
  Open(channel, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, false);
}

void AppendFileChannel(FileChannel channel, const Text& name) {
  Open(channel, name, O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW, false);
}

void OpenBinaryChannel(FileChannel channel, const Text& name) { Open(channel, name, O_RDWR | O_CREAT, true); }

std::int32_t ChannelLength(FileChannel channel) {
  Channel& ch = ChannelFor(channel);
  if (ch.fd < 0) RaiseFailure(FailureNumber::BadFileNumber);
  Flush(ch);
  struct stat st {};
  if (::fstat(ch.fd, &st) != 0) RaiseErrnoFailure(errno);
  return st.st_size > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<std::int32_t>(st.st_size);
}

bool ChannelOpen(FileChannel channel) {
  const int number = static_cast<int>(channel);
  return number >= 2 && number <= 3 && channels[number].fd >= 0;
}

void WriteChannel(FileChannel channel, const Text& bytes) {
  Channel& ch = ChannelFor(channel);
  if (ch.fd < 0) RaiseFailure(FailureNumber::BadFileNumber);
  if (ch.binary) RaiseFailure(FailureNumber::BadFileMode);
  ch.pending += bytes;
  // Everything written goes to the operating system at once, so a crash or
  // a kill loses nothing already recorded.
  Flush(ch);
}

void CloseChannel(FileChannel channel) {
  const int number = static_cast<int>(channel);
  if (number < 2 || number > 3) return;
  Channel& ch = channels[number];
  if (ch.fd < 0) return;
  int fd = ch.fd;
  try {
    Flush(ch);
  } catch (...) {
    ::close(fd);
    ch.fd = -1;
    throw;
  }
  ch.fd = -1;
  if (::close(fd) != 0 && errno != EINTR) RaiseErrnoFailure(errno);
}

void CloseAllFiles() {
  for (FileChannel channel : {FileChannel::DataFile, FileChannel::Brief}) {
    try {
      CloseChannel(channel);
    } catch (const Failure&) {
      // The program is ending; what could be written has been written.
    }
  }
}

bool FileExists(const Text& name) {
  struct stat st {};
  return ::stat(HostName(name).c_str(), &st) == 0;
}

void DeleteFile(const Text& name) {
  std::string path = HostName(name);
  if (::unlink(path.c_str()) != 0) RaiseErrnoFailure(errno, path);
}

namespace {

// The new name of a rename is taken: by a link, a directory or a file.
[[noreturn]] void RaiseNameTaken(const std::string& target) {
  RefuseLinkOrDirectory(target, "Qelvo renames no file onto a link");
  RaiseFailure(FailureNumber::FileAlreadyExists, target + " already exists; Qelvo replaces no file");
}

[[noreturn]] void RaiseRenameFailure(int err, const std::string& source, const std::string& target) {
  RaiseErrnoFailure(err, "Cannot rename " + source + " to " + target + ": " + Cause(err));
}

}  // namespace

void RenameFile(const Text& from, const Text& to) {
  std::string source = HostName(from);
  std::string target = HostName(to);
  struct stat st {};
  if (::lstat(source.c_str(), &st) != 0) RaiseErrnoFailure(errno, source);
  RefuseLinkOrDirectory(source, "Qelvo renames no link");
  if (::lstat(target.c_str(), &st) == 0) RaiseNameTaken(target);
  if (FailsByInjection(FileOperation::Rename)) RaiseRenameFailure(errno, source, target);
  // Renaming onto an existing name fails instead of replacing it.
  if (::link(source.c_str(), target.c_str()) != 0) {
    int err = errno;
    if (err == EEXIST) RaiseNameTaken(target);
    if (err != EPERM && err != ENOSYS && err != EOPNOTSUPP) RaiseRenameFailure(err, source, target);
    // A file system without hard links: rename, after one more look.
    if (::lstat(target.c_str(), &st) == 0) RaiseNameTaken(target);
    if (::rename(source.c_str(), target.c_str()) != 0) RaiseRenameFailure(errno, source, target);
    return;
  }
  if (::unlink(source.c_str()) != 0) RaiseErrnoFailure(errno, source);
}

namespace {

// Makes the hidden file beside `name` into which a new file is written: the
// first free one of ".NAME.part", ".NAME.part1" … (one left behind by a
// program killed while writing stays as it is).
int CreateTemporary(const Text& name, Text& temporary) {
  for (int n = 0; n < 100; ++n) {
    temporary = "." + name + ".part" + (n == 0 ? std::string() : std::to_string(n));
    const std::string path = HostName(temporary);
    const int fd = OpenDescriptor(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) return fd;
    if (errno != EEXIST) RaiseOpenFailure(errno, path, true);
  }
  RaiseFailure(FailureNumber::FileAlreadyExists, "no free temporary name beside " + HostName(name));
}

void WriteWhole(int fd, const std::string& path, const Text& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = WriteDescriptor(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int err = n < 0 ? errno : ENOSPC;
      RaiseErrnoFailure(err, "Cannot write " + path + ": " + Cause(err));
    }
    done += static_cast<std::size_t>(n);
  }
  // On disk before it takes the name: a name never stands for half a file,
  // not even after a power cut.
  if (::fsync(fd) != 0) {
    const int err = errno;
    RaiseErrnoFailure(err, "Cannot write " + path + ": " + Cause(err));
  }
}

}  // namespace

void WriteNewFile(const Text& name, const Text& bytes) {
  const std::string path = HostName(name);
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) RaiseNameTaken(path);
  Text temporary;
  const int fd = CreateTemporary(name, temporary);
  const std::string temporaryPath = HostName(temporary);
  try {
    WriteWhole(fd, temporaryPath, bytes);
  } catch (...) {
    ::close(fd);
    ::unlink(temporaryPath.c_str());
    throw;
  }
  if (::close(fd) != 0 && errno != EINTR) {
    const int err = errno;
    ::unlink(temporaryPath.c_str());
    RaiseErrnoFailure(err, "Cannot write " + temporaryPath + ": " + Cause(err));
  }
  try {
    RenameFile(temporary, name);
  } catch (...) {
    ::unlink(temporaryPath.c_str());
    throw;
  }
}

void InjectFileFault(FileOperation operation, int errnoValue, std::int64_t afterCount) {
  FaultOf(operation) = InjectedFault{true, errnoValue, afterCount};
  anyFaultInjected = true;
}

void ClearFileFaults() {
  for (InjectedFault& fault : injectedFaults) fault = InjectedFault{};
  anyFaultInjected = false;
}
