// Numbered failures of the platform services.
//
// A platform operation either succeeds or throws a Failure carrying its
// number from the failure table. errno values map to those numbers in one
// place (FailureFromErrno).
#pragma once

#include <cstdint>
#include <string>

#include "text/text.h"

struct Failure {
  std::int16_t number = 0;
  std::string detail;  // host-side explanation (UTF-8), e.g. a path or a fix
};

// Text of the standard failure message; "Unprintable error" for numbers
// that have no entry.
const char* FailureText(int number);

[[noreturn]] void RaiseFailure(int number, std::string detail = {});

// Failure number for an errno value of a file or device operation.
int FailureFromErrno(int err);
[[noreturn]] void RaiseErrnoFailure(int err, std::string detail = {});

// Device name and code of the most recent device-level failure (the serial
// layer reports "COM" with 128, 129 or 130 for line timeouts). Not cleared
// between failures; empty and 0 before the first one.
struct DeviceFailureRecord {
  Text name;
  std::int16_t code = 0;
};
DeviceFailureRecord& LastDeviceFailure();
