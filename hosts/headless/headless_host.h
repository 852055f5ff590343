// The host without a screen: a recording started at boot or by a service
// manager, whose every answer was given beforehand. The screen model is
// kept (the picture at the end is drawn from it) but shown nowhere; no key
// is ever typed. SIGTERM, SIGINT and SIGHUP ask the program to end: the
// recording ends as by its end key, with its summary, final figures and
// picture, and the program ends; a second such signal ends it at once.
// What the run does is told on standard output, one English line each
// (JournalLines), for a journal.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "linux/posix_files.h"
#include "pc/host.h"
#include "pc/side_channel.h"

class HeadlessHost : public Host {
 public:
  HeadlessHost();
  ~HeadlessHost() override;  // the signals' own handling again
  HeadlessHost(const HeadlessHost&) = delete;
  HeadlessHost& operator=(const HeadlessHost&) = delete;

  std::int64_t MonotonicNanos() override;
  WallTime Now() override;
  Text PollKey() override { return {}; }
  bool KeyWaiting() override { return false; }
  bool KeysCanCome() override { return false; }
  void Present(ScreenModel&, bool) override {}
  bool SupportsMode(ScreenMode) override { return true; }
  void Tone(int, int) override {}
  std::unique_ptr<SerialDevice> OpenSerial(const std::string& path, const LineSettings& settings) override;
  std::string SerialIdentity(const std::string& path) override;
  bool SameSerialDevice(const std::string& was, const std::string& now) override;
  HostFiles& Files() override { return files_; }
  bool EndRequested() override;

 protected:
  // Sleeps in ppoll on the open port and on the signals' pipe: an end asked
  // for wakes the first sleep after it that wakes on keys.
  void Sleep(std::int64_t deadlineNanos, bool wakeOnKey, bool wakeOnSerial) override;

 private:
  PosixFiles files_;
  bool endSeen_ = false;  // the request has woken a sleep
};

// The lines of a run without a screen, on a descriptor (standard output):
// where the run stands when that changes, each failure, and the final
// figures. UTF-8; texts of the program converted from code page 437.
class JournalLines : public SideChannel {
 public:
  explicit JournalLines(int fd = 1) : fd_(fd) {}
  void Status(const RunStatus& status) override;
  void Summary(const SummaryNote& summary) override;
  void Failure(const FailureNote& failure) override;

 private:
  void Say(const std::string& line);
  int fd_;
  RunState said_ = RunState::Ended;
  bool saidOnce_ = false;
};
