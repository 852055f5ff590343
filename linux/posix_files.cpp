#include "linux/posix_files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <thread>

namespace {

// A flock(2) lock on an open file description of its own: it outlives
// every other descriptor of the file, and a second description of the same
// file, even in this process, is refused it.
class PosixHold : public HostFileHold {
 public:
  explicit PosixHold(int fd) : fd_(fd) {}
  ~PosixHold() override { ::close(fd_); }
  PosixHold(const PosixHold&) = delete;
  PosixHold& operator=(const PosixHold&) = delete;

 private:
  int fd_;
};

// Takes the lock on fd, which the hold then owns; the error when another
// holds it (EWOULDBLOCK) or the lock failed, fd closed.
FileError LockInto(int fd, std::unique_ptr<HostFileHold>& hold) {
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    const int err = errno;
    ::close(fd);
    return err;
  }
  hold = std::make_unique<PosixHold>(fd);
  return 0;
}

// The identity of what fd is open on, or, with a name, of what holds the
// name (a symbolic link itself); statx(2) gives the birth time where the
// file system keeps one.
FileError IdentityAt(int fd, const char* name, FileIdentity& identity, std::int64_t* length) {
  struct statx st {};
  const int flags = name[0] == '\0' ? AT_EMPTY_PATH : AT_SYMLINK_NOFOLLOW;
  if (::statx(fd, name, flags, STATX_INO | STATX_SIZE | STATX_BTIME, &st) != 0) {
    if (errno != ENOSYS) return errno;
    // A kernel without statx: no birth time.
    struct stat old {};
    if ((name[0] == '\0' ? ::fstat(fd, &old) : ::fstatat(fd, name, &old, AT_SYMLINK_NOFOLLOW)) != 0) return errno;
    identity = {static_cast<std::uint64_t>(old.st_dev), static_cast<std::uint64_t>(old.st_ino), 0};
    if (length != nullptr) *length = old.st_size;
    return 0;
  }
  identity.device = (static_cast<std::uint64_t>(st.stx_dev_major) << 32) | st.stx_dev_minor;
  identity.inode = st.stx_ino;
  identity.birthNanoseconds =
      (st.stx_mask & STATX_BTIME) != 0
          ? static_cast<std::int64_t>(st.stx_btime.tv_sec) * 1'000'000'000 + st.stx_btime.tv_nsec
          : 0;
  if (length != nullptr) *length = static_cast<std::int64_t>(st.stx_size);
  return 0;
}

// fsync(2) and fdatasync(2), again when a signal cut them short.
FileError SyncFd(int fd, bool dataOnly) {
  for (;;) {
    if ((dataOnly ? ::fdatasync(fd) : ::fsync(fd)) == 0) return 0;
    if (errno != EINTR) return errno;
  }
}

class PosixFile : public HostFile {
 public:
  explicit PosixFile(int fd) : fd_(fd) {}
  ~PosixFile() override {
    if (fd_ >= 0) ::close(fd_);
  }
  PosixFile(const PosixFile&) = delete;
  PosixFile& operator=(const PosixFile&) = delete;

  FileError Write(const char* data, std::size_t size, std::size_t& written) override {
    written = 0;
    for (;;) {
      const ssize_t n = ::write(fd_, data, size);
      if (n >= 0) {
        written = static_cast<std::size_t>(n);
        return 0;
      }
      if (errno != EINTR) return errno;
    }
  }

  FileError CutTo(std::int64_t length) override {
    if (::ftruncate(fd_, static_cast<off_t>(length)) != 0) return errno;
    if (::lseek(fd_, static_cast<off_t>(length), SEEK_SET) < 0) return errno;
    return 0;
  }

  FileError Length(std::int64_t& length) override {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return errno;
    length = st.st_size;
    return 0;
  }

  FileError Sync() override { return SyncFd(fd_, false); }
  FileError SyncData() override { return SyncFd(fd_, true); }

  FileError Identify(FileIdentity& identity) override { return IdentityAt(fd_, "", identity, nullptr); }

  // The new descriptor shares this one's open file description, so the
  // lock stays when this file is closed.
  FileError Hold(std::unique_ptr<HostFileHold>& hold) override {
    const int fd = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) return errno;
    return LockInto(fd, hold);
  }

  // A close cut short by a signal has closed the descriptor all the same.
  FileError Close() override {
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0 && errno != EINTR) return errno;
    return 0;
  }

 private:
  int fd_;
};

int OpenFlags(FileOpening how) {
  switch (how) {
    case FileOpening::New: return O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW;
    case FileOpening::Append: return O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW;
    case FileOpening::Binary: return O_RDONLY | O_NOFOLLOW | O_NONBLOCK;
  }
  return O_RDONLY;
}

}  // namespace

FileError PosixFiles::Open(const std::string& name, FileOpening how, std::unique_ptr<HostFile>& file) {
  const int fd = ::open(name.c_str(), OpenFlags(how) | O_CLOEXEC, 0666);
  if (fd < 0) return errno;
  file = std::make_unique<PosixFile>(fd);
  return 0;
}

FileError PosixFiles::Look(const std::string& name, NameHolder& holder) {
  struct stat st {};
  if (::lstat(name.c_str(), &st) != 0) return errno;
  holder = S_ISREG(st.st_mode)   ? NameHolder::RegularFile
           : S_ISDIR(st.st_mode) ? NameHolder::Directory
           : S_ISLNK(st.st_mode) ? NameHolder::SymbolicLink
                                 : NameHolder::Other;
  return 0;
}

FileError PosixFiles::Identify(const std::string& name, FileIdentity& identity, std::int64_t& length) {
  return IdentityAt(AT_FDCWD, name.c_str(), identity, &length);
}

bool PosixFiles::HeldElsewhere(const std::string& name) {
  // O_NONBLOCK: a fifo under the name does not stop the look.
  const int fd = ::open(name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return false;
  }
  std::unique_ptr<HostFileHold> probe;
  return LockInto(fd, probe) == EWOULDBLOCK;
}

void PosixFiles::HoldDirectory(std::unique_ptr<HostFileHold>& hold) {
  // Another program holds it for a few system calls; one that stopped
  // while holding it is waited for two seconds, then gone around.
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  for (;;) {
    const int fd = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    if (LockInto(fd, hold) != EWOULDBLOCK || std::chrono::steady_clock::now() > giveUp) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

FileError PosixFiles::SyncDirectory() {
  const int fd = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  const FileError err = SyncFd(fd, false);
  ::close(fd);
  // A file system that cannot sync a directory (some network and FUSE
  // ones) has nothing to sync there.
  return err == EINVAL ? 0 : err;
}

bool PosixFiles::Exists(const std::string& name) {
  struct stat st {};
  return ::stat(name.c_str(), &st) == 0;
}

FileError PosixFiles::Delete(const std::string& name) { return ::unlink(name.c_str()) == 0 ? 0 : errno; }

FileError PosixFiles::RenameNoReplace(const std::string& from, const std::string& to, bool& oldNameKept) {
  oldNameKept = false;
  if (::link(from.c_str(), to.c_str()) == 0) {
    if (::unlink(from.c_str()) == 0) return 0;
    oldNameKept = true;
    return errno;
  }
  const int err = errno;
  if (err != EPERM && err != ENOSYS && err != EOPNOTSUPP) return err;
  struct stat st {};
  if (::lstat(to.c_str(), &st) == 0) return EEXIST;
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}
