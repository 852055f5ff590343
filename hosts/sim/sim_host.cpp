#include "hosts/sim/sim_host.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>

#include "pc/calendar.h"
#include "pc/clock.h"
#include "pc/failure.h"
#include "pc/screen_model.h"
#include "pc/screen_picture.h"

bool WriteScreenPng(const ScreenModel& screen, const std::string& path) {
  const Text png = ScreenPng(screen);
  if (png.empty()) return false;
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  const bool written = std::fwrite(png.data(), 1, png.size(), file) == png.size();
  return std::fclose(file) == 0 && written;
}

class SimSerialDevice : public SerialDevice {
 public:
  SimSerialDevice(SimHost& host, std::shared_ptr<SimSerialModel> model) : host_(host), model_(std::move(model)) {
    host_.openModels_.push_back(model_.get());
  }
  ~SimSerialDevice() override {
    auto& open = host_.openModels_;
    open.erase(std::find(open.begin(), open.end(), model_.get()));
  }
  std::size_t ReadAvailable(std::uint8_t* buffer, std::size_t capacity, bool& lineError) override {
    lineError = false;
    if (!model_->Present(host_.now())) RaiseFailure(FailureNumber::DeviceIoError, "device gone");
    return model_->Take(buffer, capacity, host_.now());
  }
  void Write(const std::uint8_t* data, std::size_t length) override {
    if (!model_->Present(host_.now())) RaiseFailure(FailureNumber::DeviceIoError, "device gone");
    model_->Received(data, length, host_.now());
  }

 private:
  SimHost& host_;
  std::shared_ptr<SimSerialModel> model_;
};

SimHost::SimHost(WallTime start) : start_(start) {}

SimHost::~SimHost() {
  if (CurrentHostOrNull() == this) SetHost(nullptr);
}

SimHost& SimHost::Keys(const Text& keys, double delaySeconds) {
  script_.push_back(Step{delaySeconds, keys, nullptr});
  return *this;
}

SimHost& SimHost::Type(std::string_view utf8, double delaySeconds) { return Keys(Cp437(utf8), delaySeconds); }

SimHost& SimHost::Check(std::function<void(SimHost&)> check, double delaySeconds) {
  script_.push_back(Step{delaySeconds, {}, std::move(check)});
  return *this;
}

int SimHost::Run(int (*program)()) { return Run(std::function<int()>(program)); }

int SimHost::Run(const std::function<int()>& program) {
  SetHost(this);
  ResetClock();
  ResetRandom();
  lastRelease_ = now_;
  return program();
}

std::string SimHost::Row(int row) const {
  std::string out;
  const ScreenModel& screen = Screen();
  for (int column = 1; column <= kColumns; ++column) out += GlyphUtf8(screen.At(row, column).ch);
  return out;
}

std::string SimHost::ScreenText() const {
  std::string out;
  for (int row = 1; row <= kRows; ++row) out += Row(row) + "\n";
  return out;
}

bool SimHost::SavePng(const std::string& path) const { return WriteScreenPng(Screen(), path); }

void SimHost::AttachDevice(const std::string& path, std::shared_ptr<SimSerialModel> model) {
  devices_[path] = std::move(model);
}

std::int64_t SimHost::MonotonicNanos() { return now_; }

WallTime SimHost::Now() { return WallTimeAfter(start_, now_); }

void SimHost::ReleaseSteps() {
  while (keys_.empty() && !script_.empty()) {
    const Step& step = script_.front();
    std::int64_t releaseAt = lastRelease_ + static_cast<std::int64_t>(std::llround(step.delay * kSecond));
    if (now_ < releaseAt) return;
    lastRelease_ = now_;
    Step taken = std::move(script_.front());
    script_.pop_front();
    for (char c : taken.keys) keys_.push_back(c);
    if (taken.check) {
      // Each check sees the program at a look for a key of its own.
      taken.check(*this);
      return;
    }
  }
}

std::int64_t SimHost::NextEventAt() {
  if (!keys_.empty() || script_.empty()) return INT64_MAX;
  return lastRelease_ + static_cast<std::int64_t>(std::llround(script_.front().delay * kSecond));
}

bool SimHost::EndRequested() {
  return endRequestAt >= 0 && now_ >= static_cast<std::int64_t>(std::llround(endRequestAt * kSecond));
}

void SimHost::Sleep(std::int64_t deadlineNanos, bool wakeOnKey, bool wakeOnSerial) {
  idlePolls_ = 0;
  if (wakeOnKey) {
    ReleaseSteps();
    if (!keys_.empty()) return;
    // The request wakes the first sleep that wakes on keys.
    if (EndRequested() && !endSeen_) {
      endSeen_ = true;
      return;
    }
  }
  std::int64_t target = deadlineNanos;
  if (wakeOnKey) target = std::min(target, NextEventAt());
  if (wakeOnKey && endRequestAt >= 0 && !endSeen_)
    target = std::min(target, std::max(now_, static_cast<std::int64_t>(std::llround(endRequestAt * kSecond))));
  if (wakeOnSerial) {
    for (SimSerialModel* model : openModels_) target = std::min(target, model->NextByteAt(now_));
  }
  if (target > now_) now_ = target;
  if (script_.empty() && keys_.empty() && now_ - lastRelease_ > static_cast<std::int64_t>(idleLimitSeconds * kSecond))
    throw SimScriptExhausted{ScreenText()};
  if (wakeOnKey) ReleaseSteps();
}

Text SimHost::PollKey() {
  ReleaseSteps();
  if (keys_.empty()) {
    // A program that polls without ever waiting would spin on a real host.
    if (++idlePolls_ > 10'000'000) throw SimScriptExhausted{"busy polling without waiting\n" + ScreenText()};
    return {};
  }
  Text key(1, keys_.front());
  keys_.pop_front();
  if (key[0] == '\0' && !keys_.empty()) {
    key += keys_.front();
    keys_.pop_front();
  }
  return key;
}

bool SimHost::KeyWaiting() {
  ReleaseSteps();
  return !keys_.empty();
}

void SimHost::Present(ScreenModel&, bool) {}

bool SimHost::SupportsMode(ScreenMode mode) {
  switch (mode) {
    case ScreenMode::Text: return true;
    case ScreenMode::Graphics350: return mainGraphics;
    case ScreenMode::Graphics200: return fallbackGraphics;
  }
  return false;
}

void SimHost::Tone(int frequency, int ticks) { tones.push_back(ToneEvent{frequency, ticks, now_}); }

std::string SimHost::SerialIdentity(const std::string& path) {
  auto it = devices_.find(path);
  if (it == devices_.end() || !it->second->Present(now_)) return {};
  return it->second->Identity(now_);
}

std::unique_ptr<SerialDevice> SimHost::OpenSerial(const std::string& path, const LineSettings& settings) {
  auto it = devices_.find(path);
  if (it == devices_.end() || !it->second->Present(now_)) RaiseFailure(FailureNumber::DeviceUnavailable, path);
  it->second->Opened(settings, now_);
  return std::make_unique<SimSerialDevice>(*this, it->second);
}
