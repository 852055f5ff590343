// Host options of the qelvo command and the start of the program on the
// chosen host.
#pragma once

#include <array>
#include <string>

#include "hosts/terminal/terminal_graphics.h"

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
