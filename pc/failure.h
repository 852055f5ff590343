// Numbered failures of the platform services.
//
// A platform operation either succeeds or throws a Failure carrying its
// number from the failure table. errno values map to those numbers in one
// place (FailureFromErrno).
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "text/text.h"

// The numbers of the failure table; the number is what the standard failure
// message and the error log show.
enum class FailureNumber : std::int16_t {
  IllegalFunctionCall = 5,
  Overflow = 6,
  OutOfMemory = 7,
  DivisionByZero = 11,
  OutOfStringSpace = 14,
  DeviceTimeout = 24,
  DeviceFault = 25,
  BadFileNumber = 52,
  FileNotFound = 53,
  BadFileMode = 54,
  FileAlreadyOpen = 55,
  DeviceIoError = 57,
  FileAlreadyExists = 58,
  DiskFull = 61,
  InputPastEndOfFile = 62,
  BadFileName = 64,
  TooManyFiles = 67,
  DeviceUnavailable = 68,
  CommunicationBufferOverflow = 69,
  PermissionDenied = 70,
  DiskNotReady = 71,
  DiskMediaError = 72,
  RenameAcrossDisks = 74,
  PathFileAccessError = 75,
  PathNotFound = 76,
};

// The device name and code of a device-level failure (the serial layer
// reports "COM" with 128, 129 or 130 for line timeouts); empty and 0 for a
// failure at no device's level.
struct DeviceFailureRecord {
  Text name;
  std::int16_t code = 0;
};

struct Failure {
  Failure(FailureNumber number = FailureNumber::IllegalFunctionCall, std::string detail = {},
          DeviceFailureRecord device = {})
      : number(number), detail(std::move(detail)), device(std::move(device)) {}

  FailureNumber number;
  std::string detail;  // host-side explanation (UTF-8), e.g. a path or a fix
  DeviceFailureRecord device;  // at device level: the device that failed
};

// Text of the standard failure message; "Unprintable error" for numbers
// that have no entry.
const char* FailureText(FailureNumber number);

[[noreturn]] void RaiseFailure(FailureNumber number, std::string detail = {});
// A failure at device level, with the device's name and code.
[[noreturn]] void RaiseDeviceFailure(FailureNumber number, DeviceFailureRecord device, std::string detail = {});

// Failure number for an errno value of a file or device operation.
FailureNumber FailureFromErrno(int err);
[[noreturn]] void RaiseErrnoFailure(int err, std::string detail = {});
