/*
 * Sleeps without waiting: a sleep just moves a stored time on, while Now gives the system's time.
 */
#include "hosts/picture/picture_host.h"

#include "linux/system_clock.h"
#include "pc/failure.h"

WallTime PictureHost::Now() { return SystemWallTime(); }

std::unique_ptr<SerialDevice> PictureHost::OpenSerial(const std::string&, const LineSettings&) {
  RaiseFailure(FailureNumber::DeviceUnavailable, "no serial lines without a screen");
}

void PictureHost::Sleep(std::int64_t deadlineNanos, bool, bool) {
  // A deadline already past changes nothing, so sleeping can't turn time back.
  if (deadlineNanos > nanos_) nanos_ = deadlineNanos;
}
