#include "pc/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "pc/failure.h"

namespace {

struct Channel {
  int fd = -1;
  bool binary = false;
  Text pending;  // bytes not yet taken by the operating system
};
Channel channels[4];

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

void Flush(Channel& ch) {
  std::size_t done = 0;
  while (done < ch.pending.size()) {
    ssize_t n = ::write(ch.fd, ch.pending.data() + done, ch.pending.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ch.pending.erase(0, done);
      RaiseErrnoFailure(err);
    }
    done += static_cast<std::size_t>(n);
  }
  ch.pending.clear();
}

void Open(FileChannel number, const Text& name, int flags, bool binary) {
  Channel& ch = ChannelFor(number);
  if (ch.fd >= 0) RaiseFailure(FailureNumber::FileAlreadyOpen);
  std::string path = HostName(name);
  int fd = ::open(path.c_str(), flags | O_CLOEXEC, 0666);
  if (fd < 0) RaiseErrnoFailure(errno, path);
  ch.fd = fd;
  ch.binary = binary;
  ch.pending.clear();
}

}  // namespace

void CreateFileChannel(FileChannel channel, const Text& name) { Open(channel, name, O_WRONLY | O_CREAT | O_TRUNC, false); }

void AppendFileChannel(FileChannel channel, const Text& name) { Open(channel, name, O_WRONLY | O_CREAT | O_APPEND, false); }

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

void RenameFile(const Text& from, const Text& to) {
  std::string source = HostName(from);
  std::string target = HostName(to);
  struct stat st {};
  if (::stat(source.c_str(), &st) != 0) RaiseErrnoFailure(errno, source);
  // Renaming onto an existing name fails instead of replacing it.
  if (::link(source.c_str(), target.c_str()) != 0) {
    int err = errno;
    if (err == EEXIST) RaiseFailure(FailureNumber::FileAlreadyExists, target);
    if (err != EPERM && err != ENOSYS && err != EOPNOTSUPP) RaiseErrnoFailure(err, target);
    if (::stat(target.c_str(), &st) == 0) RaiseFailure(FailureNumber::FileAlreadyExists, target);
    if (::rename(source.c_str(), target.c_str()) != 0) RaiseErrnoFailure(errno, target);
    return;
  }
  if (::unlink(source.c_str()) != 0) RaiseErrnoFailure(errno, source);
}
