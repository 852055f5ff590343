#include "pc/failure.h"

#include <cerrno>

namespace {

struct FailureEntry {
  FailureNumber number;
  const char* text;
};

// The failure table: number and the text of the standard failure message.
constexpr FailureEntry kFailures[] = {
    {FailureNumber::IllegalFunctionCall, "Illegal function call"},
    {FailureNumber::Overflow, "Overflow"},
    {FailureNumber::OutOfMemory, "Out of memory"},
    {FailureNumber::DivisionByZero, "Division by zero"},
    {FailureNumber::OutOfStringSpace, "Out of string space"},
    {FailureNumber::DeviceTimeout, "Device timeout"},
    {FailureNumber::DeviceFault, "Device fault"},
    {FailureNumber::BadFileNumber, "Bad file name or number"},
    {FailureNumber::FileNotFound, "File not found"},
    {FailureNumber::BadFileMode, "Bad file mode"},
    {FailureNumber::FileAlreadyOpen, "File already open"},
    {FailureNumber::DeviceIoError, "Device I/O error"},
    {FailureNumber::FileAlreadyExists, "File already exists"},
    {FailureNumber::DiskFull, "Disk full"},
    {FailureNumber::InputPastEndOfFile, "Input past end of file"},
    {FailureNumber::BadFileName, "Bad file name"},
    {FailureNumber::TooManyFiles, "Too many files"},
    {FailureNumber::DeviceUnavailable, "Device unavailable"},
    {FailureNumber::CommunicationBufferOverflow, "Communication-buffer overflow"},
    {FailureNumber::PermissionDenied, "Permission denied"},
    {FailureNumber::DiskNotReady, "Disk not ready"},
    {FailureNumber::DiskMediaError, "Disk-media error"},
    {FailureNumber::RenameAcrossDisks, "Rename across disks"},
    {FailureNumber::PathFileAccessError, "Path/File access error"},
    {FailureNumber::PathNotFound, "Path not found"},
};

}  // namespace

const char* FailureText(FailureNumber number) {
  for (const auto& entry : kFailures)
    if (entry.number == number) return entry.text;
  return "Unprintable error";
}

void RaiseFailure(FailureNumber number, std::string detail) {
  throw Failure{number, std::move(detail)};
}

void RaiseDeviceFailure(FailureNumber number, DeviceFailureRecord device, std::string detail) {
  throw Failure{number, std::move(detail), std::move(device)};
}

FailureNumber FailureFromErrno(int err) {
  switch (err) {
    case ENOENT: return FailureNumber::FileNotFound;
    case ENOTDIR: return FailureNumber::PathNotFound;
    case EEXIST: case ENOTEMPTY: return FailureNumber::FileAlreadyExists;
    case EACCES: case EPERM: case EROFS: case ETXTBSY: return FailureNumber::PermissionDenied;
    case EBUSY: return FailureNumber::PathFileAccessError;
    case EISDIR: case ELOOP: return FailureNumber::PathFileAccessError;
    case ENOSPC: case EDQUOT: case EFBIG: return FailureNumber::DiskFull;
    case EMFILE: case ENFILE: return FailureNumber::TooManyFiles;
    case ENOMEM: return FailureNumber::OutOfMemory;
    case ENAMETOOLONG: case EINVAL: case EILSEQ: return FailureNumber::BadFileName;
    case EXDEV: return FailureNumber::RenameAcrossDisks;
    case EBADF: return FailureNumber::BadFileNumber;
    case ENXIO: case ENODEV: return FailureNumber::DeviceUnavailable;
    case ETIMEDOUT: return FailureNumber::DeviceTimeout;
    case EIO: default: return FailureNumber::DeviceIoError;
  }
}

void RaiseErrnoFailure(int err, std::string detail) { RaiseFailure(FailureFromErrno(err), std::move(detail)); }
