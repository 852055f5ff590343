// Tones of the PC speaker as square waves through SDL audio, in the SDL
// module (linux/sdl_module.h). The hosts call PlaySquareTone and
// CloseToneOutput there, which come here when a sound card may exist.
#pragma once

extern "C" {
// Queues a square wave of the frequency (Hz) for a number of clock ticks
// (1/18.2065 s each) and returns at once; tones queued one after another
// play one after another. The audio device is opened at the first call.
// Returns false when there is no audio device (then on every call, until
// qelvo_sdl_close_tone).
bool qelvo_sdl_play_tone(int frequency, int ticks);
// Closes the audio device, cutting off what is still queued; the next tone
// opens it again.
void qelvo_sdl_close_tone();
}
inline constexpr char kPlayToneSymbol[] = "qelvo_sdl_play_tone";
inline constexpr char kCloseToneSymbol[] = "qelvo_sdl_close_tone";
