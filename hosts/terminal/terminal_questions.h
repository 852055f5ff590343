// The questions about pixels the terminal host asks at start, and the
// choice made from the answers at the first graph screen (the pure rules
// are in terminal_graphics.h; here is what reads the environment and the
// terminal's driver).
#pragma once

#include <string>

#include "hosts/terminal/terminal_graphics.h"

// Whether the questions go out: not with --graphics braille, not inside
// tmux or screen unless a protocol was asked for by name, and only where
// both the keys and the output are a terminal.
bool AsksAboutPixels(GraphicsRequest request, int inputFd, int outputFd);
// Sends the questions, with those about the size in pixels where the
// terminal's driver does not know it.
void AskAboutPixels(int outputFd);

// How the graph screens are drawn, from the answers that came.
GraphicsChoice ChoosePixels(GraphicsRequest request, const TerminalAnswers& answers, const TerminalSize& size);
// Why a protocol asked for by name is not used, as said on standard error;
// empty when there is nothing to say.
std::string UnusedRequestNote(GraphicsRequest request, const GraphicsChoice& choice);
