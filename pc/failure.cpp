#include "pc/failure.h"

#include <cerrno>

namespace {

struct FailureEntry {
  int number;
  const char* text;
};

// The failure table: number and the text of the standard failure message.
constexpr FailureEntry kFailures[] = {
    {5, "Illegal function call"},
    {6, "Overflow"},
    {7, "Out of memory"},
    {11, "Division by zero"},
    {14, "Out of string space"},
    {24, "Device timeout"},
    {25, "Device fault"},
    {52, "Bad file name or number"},
    {53, "File not found"},
    {54, "Bad file mode"},
    {55, "File already open"},
    {57, "Device I/O error"},
    {58, "File already exists"},
    {61, "Disk full"},
    {62, "Input past end of file"},
    {64, "Bad file name"},
    {67, "Too many files"},
    {68, "Device unavailable"},
    {69, "Communication-buffer overflow"},
    {70, "Permission denied"},
    {71, "Disk not ready"},
    {72, "Disk-media error"},
    {74, "Rename across disks"},
    {75, "Path/File access error"},
    {76, "Path not found"},
};

}  // namespace

const char* FailureText(int number) {
  for (const auto& entry : kFailures)
    if (entry.number == number) return entry.text;
  return "Unprintable error";
}

void RaiseFailure(int number, std::string detail) {
  throw Failure{static_cast<std::int16_t>(number), std::move(detail)};
}

int FailureFromErrno(int err) {
  switch (err) {
    case ENOENT: return 53;
    case ENOTDIR: return 76;
    case EEXIST: case ENOTEMPTY: return 58;
    case EACCES: case EPERM: case EROFS: case ETXTBSY: return 70;
    case EBUSY: return 75;
    case EISDIR: return 75;
    case ENOSPC: case EDQUOT: case EFBIG: return 61;
    case EMFILE: case ENFILE: return 67;
    case ENOMEM: return 7;
    case ENAMETOOLONG: case EINVAL: case EILSEQ: return 64;
    case EXDEV: return 74;
    case EBADF: return 52;
    case ENXIO: case ENODEV: return 68;
    case ETIMEDOUT: return 24;
    case EIO: default: return 57;
  }
}

void RaiseErrnoFailure(int err, std::string detail) { RaiseFailure(FailureFromErrno(err), std::move(detail)); }

DeviceFailureRecord& LastDeviceFailure() {
  static DeviceFailureRecord record;
  return record;
}
