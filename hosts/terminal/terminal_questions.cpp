#include "hosts/terminal/terminal_questions.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string_view>

#include "hosts/terminal/terminal_keys.h"
#include "linux/fd_io.h"

namespace {

// tmux and screen pass no pixels on by themselves.
bool InsideMultiplexer() {
  for (const char* name : {"TMUX", "STY"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && value[0] != '\0') return true;
  }
  const char* term = std::getenv("TERM");
  const std::string_view name = term != nullptr ? term : "";
  return name.substr(0, 6) == "screen" || name.substr(0, 4) == "tmux";
}

const char* RequestName(GraphicsRequest request) {
  switch (request) {
    case GraphicsRequest::Sixel: return "sixel";
    case GraphicsRequest::Kitty: return "kitty";
    case GraphicsRequest::Braille: return "braille";
    case GraphicsRequest::Halfblock: return "halfblock";
    case GraphicsRequest::Auto: break;
  }
  return "auto";
}

}  // namespace

bool AsksAboutPixels(GraphicsRequest request, bool linuxConsole, int inputFd, int outputFd) {
  const bool characters = request == GraphicsRequest::Braille || request == GraphicsRequest::Halfblock;
  return !characters && !(request == GraphicsRequest::Auto && (InsideMultiplexer() || linuxConsole)) &&
         ::isatty(inputFd) != 0 && ::isatty(outputFd) != 0;
}

void AskAboutPixels(int outputFd) {
  winsize size{};
  const bool knowsPixels = ::ioctl(outputFd, TIOCGWINSZ, &size) == 0 && size.ws_xpixel > 0 && size.ws_ypixel > 0;
  WriteAll(outputFd, CapabilityQueries(!knowsPixels));
}

GraphicsChoice ChoosePixels(GraphicsRequest request, const TerminalAnswers& answers, const TerminalSize& size,
                            bool linuxConsole, bool utf8) {
  return ChooseGraphics(request, answers, size, InsideMultiplexer(), ShowsBraille(linuxConsole, utf8), utf8);
}

std::string UnusedRequestNote(GraphicsRequest request, const GraphicsChoice& choice) {
  const bool refused = choice.protocol == PixelProtocol::None &&
                       (request == GraphicsRequest::Sixel || request == GraphicsRequest::Kitty ||
                        (request == GraphicsRequest::Braille && choice.halfBlocks));
  if (!refused) return {};
  return std::string("qelvo: --graphics ") + RequestName(request) + ": " + choice.why + "; the graph is drawn in " +
         (choice.halfBlocks ? "half blocks" : "braille") + "\n";
}

std::int64_t InputSettlesAt(std::int64_t lastInputNanos, bool asked, std::int64_t askedNanos, bool answered) {
  const std::int64_t quiet = lastInputNanos + kEscapeTimeoutNanos;
  return asked && !answered ? std::max(quiet, askedNanos + kAnswerWaitNanos) : quiet;
}
