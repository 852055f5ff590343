// The environment of the programs a test starts: the caller's, less what
// describes the caller's terminal (a multiplexer such as tmux or screen,
// the terminal emulator's name and abilities, the wishes about colour), so
// that a test runs alike in a bare terminal, inside tmux or screen, and
// over SSH from any terminal.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// Whether a variable of that name tells a program about the caller's
// terminal: TMUX, STY, TERM_PROGRAM, COLORTERM, NO_COLOR, KITTY_WINDOW_ID,
// WEZTERM_…, VTE_VERSION and their kin.
bool DescribesCallersTerminal(std::string_view name);

// The names of those variables set in this process now.
std::vector<std::string> CallersTerminalVariables();

// This process's environment from now on: the caller's terminal forgotten,
// TERM and LC_ALL as a test's terminal has them. For a child between fork
// and exec, which then passes the environment on to the program.
void UseOwnEnvironment(const char* term = "xterm-256color");

// The same for a command run by the shell (popen, system): `env` with what
// to unset and set, to stand before the command.
std::string OwnEnvironmentCommand(const char* term = "xterm-256color");
