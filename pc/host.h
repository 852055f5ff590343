// The host: whatever provides the screen, the keys, time, serial lines,
// sound and files of the emulated PC. The platform services call the
// current host; the program logic never sees it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "pc/screen_mode.h"
#include "pc/host_files.h"
#include "text/text.h"

struct ScreenModel;

// Local wall-clock time.
struct WallTime {
  int year = 2026, month = 1, day = 1;
  int hour = 0, minute = 0, second = 0;
  std::int64_t nanos = 0;  // within the second
};

// Line settings of a serial open text.
struct LineSettings {
  int baud = 9600;
  char parity = 'N';
  int dataBits = 8;
  int stopBits = 1;
  bool rtsOff = true;  // "RS": RTS held off, DTR raised
};

// Raw access to one serial device; the receive buffer and the failure
// numbers live in the serial driver above it.
class SerialDevice {
 public:
  virtual ~SerialDevice() = default;
  // Reads what has arrived, without blocking; returns the count. Throws a
  // Failure (57) on an I/O error or a vanished device. Sets lineError when a
  // received byte had a framing, parity or overrun error.
  virtual std::size_t ReadAvailable(std::uint8_t* buffer, std::size_t capacity, bool& lineError) = 0;
  virtual void Write(const std::uint8_t* data, std::size_t length) = 0;
  // A descriptor the host can wait on for arriving bytes; -1 when none.
  virtual int PollHandle() const { return -1; }
};

class Host {
 public:
  virtual ~Host() = default;

  // Time: a monotonic clock and the local wall clock.
  virtual std::int64_t MonotonicNanos() = 0;
  virtual WallTime Now() = 0;
  // Sleeps until the monotonic deadline; returns early when a key arrives
  // (wakeOnKey) or a byte arrives on the open serial port (wakeOnSerial).
  // Presents the screen before sleeping. Each return is a wake of the
  // program: the serial driver reads its device at most once a wake.
  void SleepUntil(std::int64_t deadlineNanos, bool wakeOnKey, bool wakeOnSerial = false) {
    Sleep(deadlineNanos, wakeOnKey, wakeOnSerial);
    ++wakes_;
  }
  // How many times a sleep has returned.
  std::uint64_t Wakes() const { return wakes_; }

  // Keyboard: the next key without waiting (empty when none): one character
  // or character 0 plus scan code.
  virtual Text PollKey() = 0;
  virtual bool KeyWaiting() = 0;

  // Screen: draw what changed (at most about 30 times a second unless
  // forced).
  virtual void Present(ScreenModel& screen, bool force) = 0;
  virtual bool SupportsMode(ScreenMode mode) = 0;

  virtual void Tone(int frequency, int ticks) = 0;

  // Opens the device standing behind a port address. Throws a Failure.
  virtual std::unique_ptr<SerialDevice> OpenSerial(const std::string& path,
                                                   const LineSettings& settings) = 0;
  // What the device under a path is, found without opening it (a USB
  // adapter's vendor, product and serial number, a pseudo-terminal's
  // instance), so that a port whose device went away is opened again only
  // when the same device is back; empty when nothing is there. A host that
  // cannot tell gives the same text for every device.
  virtual std::string SerialIdentity(const std::string& /*path*/) { return "any"; }
  // Whether a port whose device had the identity `was` takes the device
  // whose identity is `now`: by default when they are the same; a host may
  // know better (a symbolic link made anew names the device to take).
  virtual bool SameSerialDevice(const std::string& was, const std::string& now) { return was == now; }

  // The files of the current directory (host_files.h).
  virtual HostFiles& Files() = 0;

  // Whether the program was asked from outside to end (a host without a
  // screen, on SIGTERM): the recording ends as by its end key, with its
  // summary, final figures and picture. Hosts with a screen are ended by
  // their user's keys.
  virtual bool EndRequested() { return false; }
  // Whether a key can ever come: false for a host without a keyboard, on
  // which nothing waits for one.
  virtual bool KeysCanCome() { return true; }
  // Restores whatever the host changed (terminal modes); called on every
  // way out.
  virtual void Shutdown() {}

 protected:
  // The host's own sleep behind SleepUntil.
  virtual void Sleep(std::int64_t deadlineNanos, bool wakeOnKey, bool wakeOnSerial) = 0;

 private:
  std::uint64_t wakes_ = 0;
};

// Makes the host the current one; the console starts afresh on it
// (ResetConsole).
void SetHost(Host* host);
Host& CurrentHost();
Host* CurrentHostOrNull();
