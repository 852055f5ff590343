// The questions about pixels the terminal host asks at start, and the
// choice made from the answers at the first graph screen (the pure rules
// are in terminal_graphics.h; here is what reads the environment and the
// terminal's driver).
#pragma once

#include <cstdint>
#include <string>

#include "hosts/terminal/terminal_graphics.h"

// The answers are awaited this long from asking: the choice of how the
// graph is drawn waits for them until then (a terminal that has not
// answered gets braille), and until then what comes may be an answer on a
// slow link, so that a lone ESC is not yet the ESC key.
inline constexpr std::int64_t kAnswerWaitNanos = 1'000'000'000;

// Whether the questions go out: not with --graphics braille or halfblock,
// not inside tmux or screen nor on the Linux console unless a protocol was
// asked for by name, and only where both the keys and the output are a
// terminal.
bool AsksAboutPixels(GraphicsRequest request, bool linuxConsole, int inputFd, int outputFd);
// Sends the questions, with those about the size in pixels where the
// terminal's driver does not know it.
void AskAboutPixels(int outputFd);

// How the graph screens are drawn, from the answers that came, on the Linux
// console or not, in UTF-8 or not.
GraphicsChoice ChoosePixels(GraphicsRequest request, const TerminalAnswers& answers, const TerminalSize& size,
                            bool linuxConsole, bool utf8);
// Why a way of drawing asked for by name is not used, as said on standard error;
// empty when there is nothing to say.
std::string UnusedRequestNote(GraphicsRequest request, const GraphicsChoice& choice);

// When what the terminal has sent settles (a lone ESC is the ESC key then,
// an unfinished sequence is dropped): the escape timeout after its last
// byte, but while the answers to questions asked at `askedNanos` are on
// their way (the device attributes, which close them, have not come), not
// before the answers' wait is over.
std::int64_t InputSettlesAt(std::int64_t lastInputNanos, bool asked, std::int64_t askedNanos, bool answered);
