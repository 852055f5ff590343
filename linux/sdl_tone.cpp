#include "linux/sdl_tone.h"

#include "linux/sdl_module_interface.h"

#include <SDL.h>
#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace {

constexpr int kSampleRate = 48000;
constexpr double kTicksPerSecond = 18.2065;
constexpr std::int16_t kAmplitude = 6000;  // well below full scale: a speaker beep, not a blast
// More than this much sound still queued is dropped before a new tone, so
// that a burst of beeps never lags far behind the program.
constexpr std::uint32_t kMaxQueuedBytes = kSampleRate * sizeof(std::int16_t) / 2;

struct ToneOutput {
  SDL_AudioDeviceID device = 0;
  bool tried = false;
  bool subsystemStarted = false;

  ~ToneOutput() { Close(); }

  void Close() {
    if (device != 0) SDL_CloseAudioDevice(device);
    device = 0;
    if (subsystemStarted) SDL_QuitSubSystem(SDL_INIT_AUDIO);
    subsystemStarted = false;
    tried = false;
  }

  // Opens the default audio device. The sound libraries below SDL may
  // complain on stderr when there is no sound card; those messages would
  // land in the middle of the terminal picture, so stderr is muted
  // meanwhile.
  bool Open() {
    if (tried) return device != 0;
    tried = true;
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");  // SIGINT and SIGTERM stay with the host
    const int savedStderr = ::dup(2);
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (savedStderr >= 0 && null >= 0) ::dup2(null, 2);
    if (null >= 0) ::close(null);
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) == 0) {
      subsystemStarted = true;
      SDL_AudioSpec want{};
      want.freq = kSampleRate;
      want.format = AUDIO_S16SYS;
      want.channels = 1;
      want.samples = 512;
      want.callback = nullptr;  // queued
      SDL_AudioSpec have{};
      device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
      if (device != 0) SDL_PauseAudioDevice(device, 0);
    }
    if (savedStderr >= 0) {
      ::dup2(savedStderr, 2);
      ::close(savedStderr);
    }
    if (device == 0 && subsystemStarted) {
      SDL_QuitSubSystem(SDL_INIT_AUDIO);
      subsystemStarted = false;
    }
    return device != 0;
  }
};

ToneOutput& Output() {
  static ToneOutput output;
  return output;
}

}  // namespace

// What the module exports: the functions, and the stamp that tells the
// program which build the module belongs to.
extern "C" {
QELVO_SDL_EXPORT extern const char qelvo_sdl_module_stamp[] = QELVO_SDL_MODULE_STAMP;

QELVO_SDL_EXPORT bool qelvo_sdl_play_tone(int frequency, int ticks) {
  ToneOutput& output = Output();
  if (!output.Open()) return false;
  if (frequency <= 0 || ticks <= 0) return true;
  const auto count = static_cast<std::size_t>(std::lround(ticks * kSampleRate / kTicksPerSecond));
  std::vector<std::int16_t> samples(count);
  // Sample i lies in half period floor(2·f·i / rate); even halves are high.
  const auto twiceFrequency = static_cast<std::int64_t>(frequency) * 2;
  for (std::size_t i = 0; i < count; ++i) {
    const std::int64_t half = twiceFrequency * static_cast<std::int64_t>(i) / kSampleRate;
    samples[i] = (half % 2 == 0) ? kAmplitude : static_cast<std::int16_t>(-kAmplitude);
  }
  if (SDL_GetQueuedAudioSize(output.device) > kMaxQueuedBytes) SDL_ClearQueuedAudio(output.device);
  SDL_QueueAudio(output.device, samples.data(), static_cast<Uint32>(count * sizeof(std::int16_t)));
  return true;
}

QELVO_SDL_EXPORT void qelvo_sdl_close_tone() { Output().Close(); }
}
