// Host options of the qelvo command and the start of the program on the
// chosen host.
#pragma once

#include <array>
#include <optional>
#include <string>

#include "hosts/terminal/terminal_graphics.h"
#include "state/given_answers.h"

struct HostOptions {
  enum class Display { Auto, Terminal, Window, None } display = Display::Auto;
  GraphicsRequest graphics = GraphicsRequest::Auto;  // --graphics, for the terminal host
  std::array<std::string, 5> comPaths;  // index 1..4, empty: found on the host
  // A side channel: every sample to an MQTT broker.
  std::string publishUrl;       // --publish URL, empty: none
  std::string publishId;        // --publish-id NAME
  std::string publishAuthFile;  // --publish-auth FILE
  bool publishOptional = false;  // --publish-optional
  std::string directory;        // --directory DIR, empty: the current one
  std::string publishDiscovery;  // --publish-discovery[=PREFIX]: the prefix; empty: no discovery
  // The answers given beforehand: --run-time … --keep, and those of the
  // --settings file that the command line does not give.
  GivenAnswers answers;
  std::string settingsFile;      // --settings FILE, empty: none
  std::string saveSettingsFile;  // --save-settings FILE, empty: none
  // A recording's data file exported instead of a run: --export csv|json FILE.
  std::string exportFormat;  // empty: none
  std::string exportFile;
  // A recording's graph shown again instead of a run: --show FILE [--png
  // FILE] [--y-min Y] [--y-max Y].
  std::string showFile;  // empty: none
  std::string pngFile;
  std::optional<float> yMin, yMax;  // --y-min, --y-max as plain numbers (the dialog's answers are in `answers`)
};

// Parses the command line. Returns -1 to go on, or an exit code: 0 after
// --help/--version (1 when they could not be written), 2 after a bad
// option or value, said in one line on stderr with a pointer to --help.
int ParseHostOptions(int argc, char** argv, HostOptions& options);

// Parses the options, enters the --directory, picks the host, runs the
// program; returns the exit code (1 when the window asked for cannot be
// shown, 2 when the --directory cannot be made or entered, a --comN path
// is no meter's line (linux/serial_choice.h), the terminal host would have
// standard input that is not a terminal, or the terminal cannot show the
// screens: it cannot place its cursor, or the locale's character set
// cannot serve).
int RunQelvo(int argc, char** argv);
