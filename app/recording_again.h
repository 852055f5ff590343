// A recording seen again from its data file: exported for other programs
// (--export) or its graph drawn once more (--show). The file's code page
// 437 texts become UTF-8 here, where they leave the program.
#pragma once

#include <optional>
#include <string>

#include "pc/host.h"
#include "recording/data_file_reader.h"

enum class ExportFormat { Csv, JsonLines };

// The rows as UTF-8 text: per row the local time (ISO 8601, without a
// zone), the seconds since the start, the value as recorded, the value in
// the unit without its prefix, the unit as recorded and that unit. CSV:
// a header row, comma separated, a point for the decimals, quoted only
// where a field needs it. JSON lines: one object a row.
std::string ExportText(const DataFileContents& file, ExportFormat format);

// The data file at `path` read, or the one line that says why not (the
// path, the line of the file where it is damaged, the reason).
bool ReadRecording(const std::string& path, DataFileContents& file, std::string& refusal);

// qelvo --export: the file's rows on standard output. Returns the exit
// status: 0, 2 when the file cannot be read or is none (one line on
// standard error), 1 when standard output does not take it.
int ExportRecording(const std::string& path, ExportFormat format);

// What --show is asked to show: the data file, the picture to write
// instead of showing it, the Y range (the data's own where not given).
struct ShowRequest {
  std::string file;
  std::string picture;  // --png FILE; empty: on the screen
  std::optional<float> yMin, yMax;
};

// The file read and its Y range settled: false with the one line that
// says why not (the file, or a --y-min or --y-max the data leave no room
// for).
bool PrepareShow(const ShowRequest& request, DataFileContents& file, float& yMin, float& yMax, std::string& refusal);
// --show --png: the graph drawn without a screen and its picture written;
// the exit status (0, 2 after one line on standard error).
int WriteShownPicture(const ShowRequest& request);
// --show on a started host: the graph until an end key; the exit status.
int ShowOn(Host& host, const DataFileContents& file, float yMin, float yMax);
