// The picture host: a PC without a monitor, keyboard or serial lines. The
// program draws on the screen model as anywhere else; nothing is shown,
// no key ever comes, and time passes only as the program waits. A picture
// of what it drew is taken from the screen model (pc/screen_picture.h).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "linux/posix_files.h"
#include "pc/host.h"

class PictureHost : public Host {
 public:
  std::int64_t MonotonicNanos() override { return nanos_; }
  WallTime Now() override;
  Text PollKey() override { return {}; }
  bool KeyWaiting() override { return false; }
  void Present(ScreenModel&, bool) override {}
  bool SupportsMode(ScreenMode) override { return true; }
  void Tone(int, int) override {}
  std::unique_ptr<SerialDevice> OpenSerial(const std::string& path, const LineSettings& settings) override;
  HostFiles& Files() override { return files_; }

 protected:
  // A wait passes at once: the clock moves on to its deadline.
  void Sleep(std::int64_t deadlineNanos, bool wakeOnKey, bool wakeOnSerial) override;

 private:
  std::int64_t nanos_ = 0;
  PosixFiles files_;
};
