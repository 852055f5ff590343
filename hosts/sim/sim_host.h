// The simulated host for tests: virtual time, scripted keys, in-process
// meters, the screen readable as text and as a PNG, tones recorded, the
// files of the current directory with faults on demand (sim_files.h).
// The real program code runs unchanged on it.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "hosts/sim/sim_files.h"
#include "pc/host.h"

// A meter (or any serial peer) living in virtual time.
class SimSerialModel {
 public:
  virtual ~SimSerialModel() = default;
  // False while the device is absent (opening fails with 68, reads with 57).
  virtual bool Present(std::int64_t /*now*/) { return true; }
  // Which device this is (a different adapter plugged in under the same
  // path gives another text).
  virtual std::string Identity(std::int64_t /*now*/) { return "sim"; }
  // Called when the program opens the port; may raise a Failure to refuse
  // the open (a port held by another program, one not yet accessible).
  virtual void Opened(const LineSettings& /*settings*/, std::int64_t /*now*/) {}
  // Bytes the program wrote to the port.
  virtual void Received(const std::uint8_t* data, std::size_t length, std::int64_t now) = 0;
  // Virtual time at which the next byte becomes available (INT64_MAX: none).
  virtual std::int64_t NextByteAt(std::int64_t now) = 0;
  // Moves the bytes available by now into buffer; returns the count.
  virtual std::size_t Take(std::uint8_t* buffer, std::size_t capacity, std::int64_t now) = 0;
};

// The screen model's own pixels (ScreenPng in screen_picture.h) as a PNG
// file at `path`, created or replaced, for the tests. False when it cannot
// be written.
bool WriteScreenPng(const ScreenModel& screen, const std::string& path);

// Thrown when the program waits for a key and the script has none left.
struct SimScriptExhausted {
  std::string screen;
};

class SimHost : public Host {
 public:
  static constexpr std::int64_t kSecond = 1'000'000'000;

  explicit SimHost(WallTime start = WallTime{2026, 12, 21, 14, 3, 0, 0});
  ~SimHost() override;

  // Script. Each step is released delaySeconds after the previous one was
  // released, and only once the program has taken every key of the steps
  // before it; a check runs when the program next looks for a key after
  // its release, and each check at a look of its own.
  SimHost& Keys(const Text& keys, double delaySeconds = 0);
  SimHost& Type(std::string_view utf8, double delaySeconds = 0);  // typed text, converted to code page 437
  SimHost& Check(std::function<void(SimHost&)> check, double delaySeconds = 0);

  // Runs the program (its entry, RunProgram) from its start on this host;
  // returns the exit code.
  int Run(int (*program)());
  // The same for a program that hands its run record to the caller
  // (`[&] { return RunProgram(run); }`).
  int Run(const std::function<int()>& program);

  // Screen as text: row 1..25, 80 cells in UTF-8 (control bytes as glyphs).
  std::string Row(int row) const;
  std::string ScreenText() const;  // all 25 rows, each followed by '\n'
  bool SavePng(const std::string& path) const;

  // Graphics modes the simulated adapter offers.
  bool mainGraphics = true;
  bool fallbackGraphics = true;

  struct ToneEvent {
    int frequency;
    int ticks;
    std::int64_t at;
  };
  std::vector<ToneEvent> tones;

  void AttachDevice(const std::string& path, std::shared_ptr<SimSerialModel> model);

  // Faults of the file system (SimFiles::InjectFault): from now on the
  // operation fails with errnoValue, after afterCount more operations (for
  // Write: bytes) succeed, until ClearFileFaults.
  void InjectFileFault(FileOperation operation, int errnoValue, std::int64_t afterCount = 0) {
    files_.InjectFault(operation, errnoValue, afterCount);
  }
  void ClearFileFaults() { files_.ClearFaults(); }

  // An end asked for from outside (EndRequested) from this virtual second
  // on; negative: never. Without keys a key never comes (KeysCanCome).
  double endRequestAt = -1;
  bool keysCanCome = true;

  // Virtual seconds without any scripted step left after which a program
  // still waiting is taken to wait forever (SimScriptExhausted).
  double idleLimitSeconds = 2 * 86400;

  std::int64_t now() const { return now_; }
  double Seconds() const { return static_cast<double>(now_) / kSecond; }

  // Host interface.
  std::int64_t MonotonicNanos() override;
  WallTime Now() override;
  void Sleep(std::int64_t deadlineNanos, bool wakeOnKey, bool wakeOnSerial) override;
  Text PollKey() override;
  bool KeyWaiting() override;
  void Present(ScreenModel& screen, bool force) override;
  bool SupportsMode(ScreenMode mode) override;
  void Tone(int frequency, int ticks) override;
  std::unique_ptr<SerialDevice> OpenSerial(const std::string& path, const LineSettings& settings) override;
  std::string SerialIdentity(const std::string& path) override;
  HostFiles& Files() override { return files_; }
  bool EndRequested() override;
  bool KeysCanCome() override { return keysCanCome; }

 private:
  struct Step {
    double delay;
    Text keys;
    std::function<void(SimHost&)> check;
  };
  void ReleaseSteps();
  std::int64_t NextEventAt();

  WallTime start_;
  std::int64_t now_ = 0;
  std::deque<Step> script_;
  std::int64_t lastRelease_ = 0;
  bool endSeen_ = false;  // the end request has woken a sleep
  std::deque<char> keys_;
  std::int64_t idlePolls_ = 0;
  std::map<std::string, std::shared_ptr<SimSerialModel>> devices_;
  friend class SimSerialDevice;
  std::vector<SimSerialModel*> openModels_;
  SimFiles files_;
};
