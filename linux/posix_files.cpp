#include "linux/posix_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace {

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

  FileError Sync() override { return ::fsync(fd_) == 0 ? 0 : errno; }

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
    case FileOpening::Binary: return O_RDWR | O_CREAT;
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
