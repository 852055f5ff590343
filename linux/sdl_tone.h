// Tones of the PC speaker on the sound card: square waves played through
// SDL audio, shared by the terminal and the window host.
#pragma once

// Queues a square wave of the frequency (Hz) for a number of clock ticks
// (1/18.2065 s each) and returns at once; tones queued one after another
// play one after another. The audio device is opened at the first call.
// Returns false when there is no audio device (then on every call, until
// CloseToneOutput).
bool PlaySquareTone(int frequency, int ticks);

// Closes the audio device, cutting off what is still queued; the next tone
// opens it again.
void CloseToneOutput();
