// The SDL side of the hosts, a module loaded at run time: the window
// (hosts/window/sdl_window.h) and tones on the sound card
// (linux/sdl_tone.h). The program is not linked against SDL; it loads the
// module, and SDL with the display and sound libraries below it, only when
// it opens the window or plays a tone on a sound card that may be there.
// The terminal host therefore maps none of them.
//
// The module qelvo-sdl.so is looked for in the program's library directory
// relative to it (lib/qelvo once installed) and beside the program (the
// build tree), the program found through /proc/self/exe; QELVO_SDL_MODULE
// in the environment names the module's file instead (a program run from
// elsewhere, the tests).
#pragma once

#include <string>

#include "linux/sdl_module_interface.h"

// The address of a function or object the module exports, the module
// loaded at the first call; nullptr, with the reason in why, when the
// module cannot be had (then on every call).
void* SdlModuleSymbol(const char* name, std::string& why);

template <typename Function>
Function SdlModuleFunction(const char* name, std::string& why) {
  return reinterpret_cast<Function>(SdlModuleSymbol(name, why));
}

// Whether this machine may have somewhere to play sound: a sound driver
// chosen for SDL (SDL_AUDIODRIVER), a PulseAudio or PipeWire server, an ALSA
// playback device or an OSS one. Looks at the file system only.
bool SoundOutputMayExist();

// Tones of the PC speaker on the sound card, for the terminal and the
// window host: queues a square wave of the frequency (Hz) for a number of
// clock ticks (1/18.2065 s each) and returns at once; tones queued one
// after another play one after another. Returns false when there is no
// sound card to play it on (nothing that SoundOutputMayExist finds, no
// module, no audio device), then on every call until CloseToneOutput.
bool PlaySquareTone(int frequency, int ticks);
// Closes the audio device, cutting off what is still queued; the next tone
// looks for it again.
void CloseToneOutput();
