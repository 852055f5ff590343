#include "app/recording_again.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <string>
#include <system_error>
#include <utility>

#include "flow/show_recording.h"
#include "hosts/picture/picture_host.h"
#include "linux/fd_io.h"
#include "linux/whole_file.h"
#include "pc/failure.h"
#include "pc/program_exit.h"
#include "pc/screen_picture.h"
#include "text/text.h"

namespace {

// Two digits, or four for a year.
void AppendPadded(std::string& out, std::int64_t value, int width) {
  char digits[24];
  std::snprintf(digits, sizeof digits, "%0*lld", width, static_cast<long long>(value));
  out += digits;
}

// "2003-12-21T16:53:07": a run-time row at its seconds after the file was
// made, a clock-time row at its own date and time.
std::string LocalTime(const DataFileContents& file, const DataFileRow& row) {
  std::int64_t day = 0, second = 0;
  if (file.timeBase == TimeBase::ClockTime) {
    day = DayNumber(row.date);
    second = row.timeOfDay;
  } else {
    const std::int64_t moment = DayNumber(file.created) * 86400 + file.createdTimeOfDay + row.seconds;
    day = moment / 86400;
    second = moment % 86400;
  }
  const FileDate date = DateOfDay(day);
  std::string out;
  AppendPadded(out, date.year, 4);
  out += '-';
  AppendPadded(out, date.month, 2);
  out += '-';
  AppendPadded(out, date.day, 2);
  out += 'T';
  AppendPadded(out, second / 3600, 2);
  out += ':';
  AppendPadded(out, second / 60 % 60, 2);
  out += ':';
  AppendPadded(out, second % 60, 2);
  return out;
}

// The value in the unit without its prefix: exact powers of ten multiply
// or divide, so 1.5 mV is 0.0015 V, not 0.0015000000000000000312.
double BaseValue(double value, int exponent) {
  double scale = 1;
  for (int i = 0; i < (exponent < 0 ? -exponent : exponent); ++i) scale *= 10;
  return exponent < 0 ? value / scale : value * scale;
}

// The shortest text that reads back as the same double, without the C
// locale: "0.0015", "12345670", "1.5e-07", "inf", "nan".
std::string NumberText(double value) {
  char text[64];
  const auto [end, error] = std::to_chars(text, text + sizeof text, value);
  return error == std::errc() ? std::string(text, end) : std::string("nan");
}

std::string Trimmed(const std::string& text) {
  const std::size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(' ') + 1 - first);
}

// A CSV field as it is, or in quotes with its quotes doubled where it
// holds a separator, a quote or a line end, or blanks around it.
std::string CsvField(const std::string& text) {
  if (text.find_first_of(",\"\r\n") == std::string::npos &&
      (text.empty() || (text.front() != ' ' && text.back() != ' ')))
    return text;
  std::string out = "\"";
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

// A JSON string, quotes included.
std::string JsonString(const std::string& utf8) {
  std::string out = "\"";
  for (char c : utf8) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20 || byte == 0x7F) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
      out += escaped;
    } else {
      out += c;
    }
  }
  out += '"';
  return out;
}

// JSON has no infinities: a value that is none is null.
std::string JsonNumber(double value) { return std::isfinite(value) ? NumberText(value) : std::string("null"); }

// A failure in words, for standard error.
std::string FailureWords(const Failure& failure) {
  std::string words = Utf8Glyphs(FailureText(failure.number));
  if (!failure.detail.empty()) words += ": " + failure.detail;
  return words;
}

}  // namespace

std::string ExportText(const DataFileContents& file, ExportFormat format) {
  const std::string unit = Utf8Glyphs(Trimmed(file.unitText));
  const std::string baseUnit = Utf8Glyphs(file.baseUnit);
  std::string out;
  if (format == ExportFormat::Csv) out = "time,seconds,value,base_value,unit,base_unit\n";
  for (const DataFileRow& row : file.rows) {
    const std::string time = LocalTime(file, row);
    const std::string seconds = std::to_string(row.seconds);
    const double base = BaseValue(row.value, file.unitExponent);
    if (format == ExportFormat::Csv) {
      out += time + ',' + seconds + ',' + CsvField(row.valueText) + ',' + NumberText(base) + ',' + CsvField(unit) +
             ',' + CsvField(baseUnit) + '\n';
    } else {
      out += "{\"time\":" + JsonString(time) + ",\"seconds\":" + seconds + ",\"value\":" + JsonString(row.valueText) +
             ",\"base_value\":" + JsonNumber(base) + ",\"unit\":" + JsonString(unit) +
             ",\"base_unit\":" + JsonString(baseUnit) + "}\n";
    }
  }
  return out;
}

bool ReadRecording(const std::string& path, DataFileContents& file, std::string& refusal) {
  std::string bytes, why;
  if (!ReadWholeFile(path, bytes, why)) {
    refusal = "qelvo: " + path + ": " + why;
    return false;
  }
  DataFileRead read = ReadDataFile(bytes);
  if (!read.contents) {
    refusal = "qelvo: " + path + ": line " + std::to_string(read.line) + ": " + read.why;
    return false;
  }
  file = std::move(*read.contents);
  return true;
}

int ExportRecording(const std::string& path, ExportFormat format) {
  DataFileContents file;
  std::string refusal;
  if (!ReadRecording(path, file, refusal)) {
    WriteAll(2, refusal + "\n");
    return 2;
  }
  if (!WriteAll(1, ExportText(file, format))) {
    WriteAll(2, "qelvo: cannot write the export: " + std::generic_category().message(errno) + "\n");
    return 1;
  }
  return 0;
}

bool PrepareShow(const ShowRequest& request, DataFileContents& file, float& yMin, float& yMax, std::string& refusal) {
  if (!ReadRecording(request.file, file, refusal)) return false;
  DataRange(file, yMin, yMax);
  // A bound not given keeps the data's, or moves away from the one given
  // so that the range stays one.
  if (request.yMin) yMin = *request.yMin;
  if (request.yMax) yMax = *request.yMax;
  if (yMin < yMax) return true;
  if (request.yMin && request.yMax) {
    refusal = "qelvo: --y-max must be above --y-min";
    return false;
  }
  const float margin = std::fabs(request.yMin ? yMin : yMax) / 10 + 1;
  if (request.yMin) yMax = yMin + margin;
  else yMin = yMax - margin;
  return true;
}

int WriteShownPicture(const ShowRequest& request) {
  DataFileContents file;
  float yMin = 0, yMax = 0;
  std::string refusal;
  if (!PrepareShow(request, file, yMin, yMax, refusal)) {
    WriteAll(2, refusal + "\n");
    return 2;
  }
  PictureHost host;
  SetHost(&host);
  std::string picture, why;
  try {
    ShowRecording(file, yMin, yMax, false);
    picture = ScreenPicture();
  } catch (const Failure& failure) {
    why = FailureWords(failure);
  }
  SetHost(nullptr);
  if (picture.empty()) {
    WriteAll(2, "qelvo: cannot draw " + request.file + ": " + why + "\n");
    return 2;
  }
  if (!WriteWholeFile(request.picture, picture, why)) {
    WriteAll(2, "qelvo: --png " + request.picture + ": " + why + "\n");
    return 2;
  }
  return 0;
}

int ShowOn(Host& host, const DataFileContents& file, float yMin, float yMax) {
  SetHost(&host);
  int code = 0;
  try {
    ShowRecording(file, yMin, yMax, true);
  } catch (const ProgramExit& exit) {
    code = exit.code;
  } catch (const Failure& failure) {
    host.Shutdown();
    SetHost(nullptr);
    WriteAll(2, "qelvo: cannot show the recording: " + FailureWords(failure) + "\n");
    return 2;
  }
  host.Shutdown();
  SetHost(nullptr);
  return code;
}
