/*
 * Reads a regular file whole into a string, and replaces one by writing a hidden temporary beside
 * it and renaming that over the path, so that a failed write leaves the old file as it was. Both
 * return false on failure, with the reason in `why`.
 */
#include "linux/whole_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <vector>

#include "linux/fd_io.h"

namespace {

std::string Reason(int error) { return std::generic_category().message(error); }

// A descriptor closed on every way out.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  // Gives up ownership, so the caller can check close's result without the destructor closing
  // again.
  int Release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

// The mode a file made by the usual open(2) would get.
mode_t FileMode() {
  // umask(2) tells the mask only by setting another, hence the second call; 022 gives 0644.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

}  // namespace

bool ReadWholeFile(const std::string& path, std::string& bytes, std::string& why) {
  // O_NONBLOCK keeps a FIFO without a writer from blocking the open; the type check then refuses
  // it.
  const Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (fd.get() < 0) {
    why = Reason(errno);
    return false;
  }
  struct stat status {};
  if (::fstat(fd.get(), &status) != 0) {
    why = Reason(errno);
    return false;
  }
  if (!S_ISREG(status.st_mode)) {
    why = S_ISDIR(status.st_mode) ? Reason(EISDIR) : "not a regular file";
    return false;
  }
  // Untouched until here; a later read error leaves the part already read.
  bytes.clear();
  std::vector<char> buffer(1 << 16);
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      why = Reason(errno);
      return false;
    }
    if (n == 0) return true;
    bytes.append(buffer.data(), static_cast<std::size_t>(n));
  }
}

bool WriteWholeFile(const std::string& path, std::string_view bytes, std::string& why) {
  const std::size_t slash = path.rfind('/');
  const std::string directory = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  // "a/b.txt" gives "a/.b.txt.XXXXXX": the same directory, since rename cannot cross file systems.
  std::string hidden = directory + "." + base + ".XXXXXX";
  Descriptor fd(::mkostemp(hidden.data(), O_CLOEXEC));
  if (fd.get() < 0) {
    why = Reason(errno);
    return false;
  }
  // mkostemp creates with mode 0600, hence fchmod; fsync comes before the rename puts the data
  // under its name.
  bool written = WriteAll(fd.get(), bytes) && ::fchmod(fd.get(), FileMode()) == 0 && ::fsync(fd.get()) == 0;
  // Saved before close and unlink can overwrite errno.
  int error = errno;
  if (::close(fd.Release()) != 0 && written) {
    written = false;
    error = errno;
  }
  if (written && ::rename(hidden.c_str(), path.c_str()) != 0) {
    written = false;
    error = errno;
  }
  if (!written) {
    ::unlink(hidden.c_str());
    why = Reason(error);
  }
  return written;
}
