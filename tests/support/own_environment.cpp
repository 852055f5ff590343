#include "support/own_environment.h"

#include <cstdlib>

extern char** environ;

namespace {

constexpr std::string_view kNames[] = {
    "TMUX", "TMUX_PANE", "STY", "WINDOW", "TERM_PROGRAM", "TERM_PROGRAM_VERSION", "TERM_SESSION_ID",
    "TERM_FEATURES", "TERMINAL_EMULATOR", "COLORTERM", "NO_COLOR", "FORCE_COLOR", "CLICOLOR", "CLICOLOR_FORCE",
    "VTE_VERSION", "LC_TERMINAL", "LC_TERMINAL_VERSION", "WT_SESSION", "WT_PROFILE_ID", "TERMINFO",
    "TERMINFO_DIRS", "TERMCAP", "COLUMNS", "LINES", "MLTERM", "ZELLIJ", "XTERM_VERSION", "XTERM_LOCALE",
    "XTERM_SHELL", "GNOME_TERMINAL_SCREEN", "GNOME_TERMINAL_SERVICE",
};
constexpr std::string_view kPrefixes[] = {
    "KITTY_", "WEZTERM_", "KONSOLE_", "ITERM_", "ALACRITTY_", "TERMINATOR_", "ZELLIJ_", "TILIX_", "GHOSTTY_",
};

}  // namespace

bool DescribesCallersTerminal(std::string_view name) {
  for (std::string_view known : kNames)
    if (name == known) return true;
  for (std::string_view prefix : kPrefixes)
    if (name.substr(0, prefix.size()) == prefix) return true;
  return false;
}

std::vector<std::string> CallersTerminalVariables() {
  std::vector<std::string> names;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view variable = *entry;
    const std::string_view name = variable.substr(0, variable.find('='));
    if (DescribesCallersTerminal(name)) names.emplace_back(name);
  }
  return names;
}

void UseOwnEnvironment(const char* term) {
  for (const std::string& name : CallersTerminalVariables()) ::unsetenv(name.c_str());
  ::setenv("TERM", term, 1);
  ::setenv("LC_ALL", "C.UTF-8", 1);
}

std::string OwnEnvironmentCommand(const char* term) {
  std::string command = "env";
  for (const std::string& name : CallersTerminalVariables()) {
    // Only names the shell takes as they are.
    const bool plain = name.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_") ==
                       std::string::npos;
    if (plain) command += " -u " + name;
  }
  return command + " TERM=" + term + " LC_ALL=C.UTF-8 ";
}
