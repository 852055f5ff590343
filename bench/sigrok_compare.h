// What the side-by-side checks of qelvo's parsers against sigrok-cli's
// drivers share: a reading as either side gives it, sigrok-cli run against
// a meter played here on a pseudo-terminal, its output split at the marker
// readings sent between the replies of a table, and the comparison.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "acquisition/meter_frames.h"

// A reading as either side gives it.
struct SideReading {
  bool has = false;
  double value = 0;  // in the base unit
  std::string unit;  // the base unit's symbol ("V", "Ohm", "F", "dBV", ...)
  bool ac = false, dc = false;
  double tolerance = 0;  // half the last digit printed, in the base unit
};

std::string Describe(const SideReading& r);

// What qelvo's parser made of a reply.
SideReading FromFrame(const FrameReading& f);

// A line sigrok-cli's analog output printed for a reading, "P1: 979.0 µA DC",
// "P1: nan V DC", "P1: inf TΩ".
SideReading FromSigrokLine(const std::string& line);

bool SameReading(const SideReading& a, const SideReading& b);

// The lines of a text.
std::vector<std::string> TextLines(const std::string& text);

// sigrok-cli and the pty shim QELVO_BENCH_PTYSHIM_LIB names; the run ends
// as skipped where either is missing or this is not root.
struct SigrokProgram {
  std::string path;
  const char* shim = nullptr;
};
SigrokProgram FindSigrokOrSkip();

// One run of sigrok-cli, as bench/sigrok_pty.h says, with the device
// `driver`:conn=TERMINAL`deviceOptions` and then `arguments`, against the
// meter played here: each line it sends
// (ending in `lineEnd`, which is taken off, as is a CR before it) is
// answered with what `answer` gives (nothing: no answer). What sigrok-cli
// printed on its standard output, by `deadlineSeconds` at the latest. With
// `terminal` given, sigrok-cli reads that terminal instead, a meter that
// answers of its own, and `answer` is not called.
std::string RunSigrokOnPty(const std::string& program, const char* shim, const std::string& directory,
                           const std::string& driver, const std::string& deviceOptions,
                           const std::vector<std::string>& arguments, char lineEnd, double deadlineSeconds,
                           const std::function<std::string(const std::string& line)>& answer,
                           const std::string& terminal = {});

// The readings of one sigrok-cli run in the analog format and one in CSV,
// split at the markers: group i holds what sigrok made of the i-th reply.
// Without a CSV run (empty `csv`) the values are the analog lines', to the
// digits they print.
struct SigrokGroups {
  std::vector<std::vector<SideReading>> said;    // analog lines: units and flags
  std::vector<std::vector<SideReading>> values;  // CSV values as the driver computed them
};
SigrokGroups SplitAtMarkers(const std::string& analog, const std::string& csv, double markerValue,
                            const std::string& markerUnit);

// Prints a line for each reply of `labels`, same or DIFFERS, comparing
// `qelvo[i]` with group i of `groups`; returns the differences. Ends the run
// as skipped when sigrok-cli gave fewer groups than replies.
int CompareAndPrint(const std::vector<std::string>& labels, const std::vector<SideReading>& qelvo,
                    const SigrokGroups& groups, const std::string& analog, const std::string& csv);
