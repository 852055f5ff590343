// Reading a measurement data file back: the header, the rows and the
// summary of every file the data file steps write, a file that a power cut
// ended in part of a row among them. Pure: bytes in, contents or one
// reason out. The texts stay code page 437.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "state/logger_state.h"
#include "text/text.h"

// A date of the file, "DD-MM-YYYY", as day, month and year.
struct FileDate {
  std::int32_t day = 0, month = 0, year = 0;
};

struct DataFileRow {
  // Seconds since the recording started: a run-time row's own seconds; for
  // a clock-time row, its date and time less the first row's.
  std::int64_t seconds = 0;
  // Clock-time rows: the time of day in seconds and the date it belongs
  // to (the last date given, the creation's before the first).
  std::int32_t timeOfDay = 0;
  FileDate date;
  bool startsDay = false;  // the row carries its date
  Text valueText;          // as recorded (".5", "-1.25", "1.234567E+07")
  double value = 0;
};

struct DataFileSummary {
  Text minText, maxText, meanText;
  double min = 0, max = 0, mean = 0;
  Text minAt, maxAt;  // "40 Sekunden", "22-12-2003  00:00:00"
};

struct DataFileContents {
  Text version;  // of the program that wrote it, "1.34"
  FileDate created;
  std::int32_t createdTimeOfDay = 0;  // seconds
  Text title;
  TimeBase timeBase = TimeBase::RunTime;  // the rows' times: run seconds or clock times
  Text modeText, unitText;  // as the heading gives them, blanks kept
  // The unit's prefix as a power of ten ("mV": -3, "KΩ": 3) and the unit
  // without it ("V", "Ω"); the whole unit text trimmed and 0 for a unit no
  // prefix stands before.
  int unitExponent = 0;
  Text baseUnit;
  std::vector<DataFileRow> rows;
  std::optional<DataFileSummary> summary;
  bool cut = false;  // the file ends in part of a line, which is left out
};

struct DataFileRead {
  std::optional<DataFileContents> contents;
  // A refused file: the line (from 1) and why, in words of plain ASCII.
  std::int32_t line = 0;
  Text why;
};

DataFileRead ReadDataFile(std::string_view bytes);

// Days since 1 January 1970 of a date (proleptic Gregorian), and the date
// of such a day.
std::int64_t DayNumber(const FileDate& date);
FileDate DateOfDay(std::int64_t dayNumber);
