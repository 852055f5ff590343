// How many colours the user's terminal shows.
#pragma once

// From the terminfo entry of $TERM; without one, guessed from $COLORTERM
// and $TERM. 0 for a monochrome terminal.
int TerminalColourCount(int outputFd);
