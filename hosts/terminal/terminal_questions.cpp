#include "hosts/terminal/terminal_questions.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdlib>
#include <string_view>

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
    case GraphicsRequest::Auto: break;
  }
  return "auto";
}

}  // namespace

bool AsksAboutPixels(GraphicsRequest request, int inputFd, int outputFd) {
  return request != GraphicsRequest::Braille && !(request == GraphicsRequest::Auto && InsideMultiplexer()) &&
         ::isatty(inputFd) != 0 && ::isatty(outputFd) != 0;
}

void AskAboutPixels(int outputFd) {
  winsize size{};
  const bool knowsPixels = ::ioctl(outputFd, TIOCGWINSZ, &size) == 0 && size.ws_xpixel > 0 && size.ws_ypixel > 0;
  WriteAll(outputFd, CapabilityQueries(!knowsPixels));
}

GraphicsChoice ChoosePixels(GraphicsRequest request, const TerminalAnswers& answers, const TerminalSize& size) {
  return ChooseGraphics(request, answers, size, InsideMultiplexer());
}

std::string UnusedRequestNote(GraphicsRequest request, const GraphicsChoice& choice) {
  if (choice.protocol != PixelProtocol::None ||
      (request != GraphicsRequest::Sixel && request != GraphicsRequest::Kitty))
    return {};
  return std::string("qelvo: --graphics ") + RequestName(request) + ": " + choice.why +
         "; the graph is drawn in braille\n";
}
