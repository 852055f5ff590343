#include "linux/sdl_module.h"

#include <dirent.h>
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <vector>

#include "linux/sdl_tone.h"

// Where the module is installed, relative to the program's directory.
#ifndef QELVO_SDL_MODULE_DIR
#define QELVO_SDL_MODULE_DIR "../lib/qelvo"
#endif

namespace {

struct LoadedModule {
  bool tried = false;
  void* handle = nullptr;
  std::string why;
};

LoadedModule& Module() {
  static LoadedModule module;
  return module;
}

bool StampMatches(void* handle) {
  const char* stamp = static_cast<const char*>(::dlsym(handle, kSdlModuleStampSymbol));
  return stamp != nullptr && std::strcmp(stamp, QELVO_SDL_MODULE_STAMP) == 0;
}

// Where the module may be: the file named in QELVO_SDL_MODULE alone, or the
// library directory relative to the program and the program's own.
std::vector<std::filesystem::path> Places(std::string& why) {
  if (const char* named = std::getenv("QELVO_SDL_MODULE"); named != nullptr && *named != '\0') return {named};
  std::error_code error;
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) {
    why = std::string("the SDL module ") + kSdlModuleName +
          " cannot be looked for: the program's own path is unknown (/proc/self/exe: " + error.message() + ")";
    return {};
  }
  const std::filesystem::path directory = program.parent_path();
  return {(directory / QELVO_SDL_MODULE_DIR / kSdlModuleName).lexically_normal(), directory / kSdlModuleName};
}

void Load(LoadedModule& module) {
  module.tried = true;
  const std::vector<std::filesystem::path> places = Places(module.why);
  if (places.empty()) return;
  std::string looked, failures;
  for (const std::filesystem::path& place : places) {
    looked += (looked.empty() ? "" : " and ") + place.string();
    struct stat info {};
    if (::stat(place.c_str(), &info) != 0) continue;
    void* handle = ::dlopen(place.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
      const char* message = ::dlerror();
      failures += (failures.empty() ? "" : "; ") + std::string(message != nullptr ? message : place.c_str());
      continue;
    }
    if (!StampMatches(handle)) {
      failures += (failures.empty() ? "" : "; ") + place.string() + " belongs to another build of Qelvo";
      ::dlclose(handle);
      continue;
    }
    module.handle = handle;  // stays loaded: its windows and sounds live in it
    return;
  }
  module.why = failures.empty()
                   ? std::string("the SDL module ") + kSdlModuleName + " is not installed (looked for " + looked + ")"
                   : std::string("the SDL module cannot be loaded (") + failures + ")";
}

bool IsSet(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0';
}

bool Exists(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

// An ALSA playback device: /dev/snd/pcmC<card>D<device>p.
bool HasAlsaPlayback() {
  DIR* directory = ::opendir("/dev/snd");
  if (directory == nullptr) return false;
  bool found = false;
  while (const dirent* entry = ::readdir(directory)) {
    const std::string_view name = entry->d_name;
    if (name.rfind("pcmC", 0) == 0 && name.back() == 'p') {
      found = true;
      break;
    }
  }
  ::closedir(directory);
  return found;
}

struct ToneForwarding {
  bool looked = false;
  decltype(&qelvo_sdl_play_tone) play = nullptr;
  decltype(&qelvo_sdl_close_tone) close = nullptr;
};

ToneForwarding& Tones() {
  static ToneForwarding tones;
  return tones;
}

}  // namespace

void* SdlModuleSymbol(const char* name, std::string& why) {
  LoadedModule& module = Module();
  if (!module.tried) Load(module);
  if (module.handle == nullptr) {
    why = module.why;
    return nullptr;
  }
  void* symbol = ::dlsym(module.handle, name);
  if (symbol == nullptr) why = std::string("the SDL module lacks ") + name;
  return symbol;
}

bool SoundOutputMayExist() {
  if (IsSet("SDL_AUDIODRIVER") || IsSet("PULSE_SERVER") || IsSet("PIPEWIRE_REMOTE")) return true;
  const std::string runtime =
      IsSet("XDG_RUNTIME_DIR") ? std::getenv("XDG_RUNTIME_DIR") : "/run/user/" + std::to_string(::getuid());
  for (const std::string& socket : {runtime + "/pulse/native", runtime + "/pipewire-0",
                                    std::string("/run/pulse/native"), std::string("/var/run/pulse/native")}) {
    if (Exists(socket)) return true;
  }
  return HasAlsaPlayback() || Exists("/dev/dsp");
}

bool PlaySquareTone(int frequency, int ticks) {
  ToneForwarding& tones = Tones();
  if (!tones.looked) {
    tones.looked = true;
    std::string why;
    if (SoundOutputMayExist()) {
      tones.play = SdlModuleFunction<decltype(&qelvo_sdl_play_tone)>(kPlayToneSymbol, why);
      tones.close = SdlModuleFunction<decltype(&qelvo_sdl_close_tone)>(kCloseToneSymbol, why);
    }
  }
  return tones.play != nullptr && tones.play(frequency, ticks);
}

void CloseToneOutput() {
  ToneForwarding& tones = Tones();
  if (tones.close != nullptr) tones.close();
  tones = {};
}
