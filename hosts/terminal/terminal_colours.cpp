// Kept apart from the terminal host: <term.h> defines a macro for every
// terminfo capability name.
#include "hosts/terminal/terminal_colours.h"

#include <curses.h>
#include <term.h>

#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace {

bool Contains(const char* text, const char* part) { return text != nullptr && std::strstr(text, part) != nullptr; }

// Without terminfo: what terminals of that name commonly offer.
int GuessedColourCount() {
  const char* colourTerm = std::getenv("COLORTERM");
  if (colourTerm != nullptr && colourTerm[0] != '\0') return 256;
  const char* term = std::getenv("TERM");
  if (term == nullptr || term[0] == '\0' || Contains(term, "dumb") || Contains(term, "mono")) return 0;
  if (Contains(term, "256")) return 256;
  for (const char* family : {"xterm", "color", "linux", "screen", "tmux", "rxvt", "konsole", "vte", "ansi", "cygwin"}) {
    if (Contains(term, family)) return 8;
  }
  return 0;
}

}  // namespace

int TerminalColourCount(int outputFd) {
  int status = 0;
  if (setupterm(nullptr, outputFd, &status) != OK) return GuessedColourCount();
  int colours = tigetnum(const_cast<char*>("colors"));
  del_curterm(cur_term);
  return colours > 0 ? colours : 0;
}
