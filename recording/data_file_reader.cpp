// The data file read back, line by line, as data_file.cpp writes it: the
// program line, the title, the column heading, the rows, the summary.
#include "recording/data_file_reader.h"

#include <cmath>
#include <limits>
#include <string>
#include <utility>

#include "text/number_input.h"
#include "text/quantity.h"

namespace {

constexpr std::string_view kProgramLine = "; Messdaten-Datei des Programms Qelvo ";
constexpr std::string_view kCreated = "; angelegt ";
constexpr std::string_view kRunHeading = ";Sek.";
constexpr std::string_view kClockHeading = ";Zeit";
constexpr std::string_view kMinimum = "; Minimalwert";
constexpr std::string_view kMaximum = "; Maximalwert";
constexpr std::string_view kMean = "; Mittelwert";
constexpr std::string_view kAt = " bei ";
constexpr std::string_view kDateMark = " ; ";
// A clock set back (the end of summer time) repeats at most this much of
// the day without a new date.
constexpr std::int32_t kClockSetBack = 3600;

// The text is a view into the bytes given to ReadDataFile and is valid only as long as they are.
// Only the last line can have whole false.
struct Line {
  std::string_view text;  // without its line end
  bool whole = false;     // a line end follows it
};

// The lines, each without CR LF (a lone LF ends a line too).
std::vector<Line> Lines(std::string_view bytes) {
  std::vector<Line> lines;
  while (!bytes.empty()) {
    const std::size_t end = bytes.find('\n');
    Line line;
    line.whole = end != std::string_view::npos;
    line.text = bytes.substr(0, end);
    // The CR goes only together with its LF: a file cut between the two ends in a line that keeps
    // its CR and is not whole.
    if (line.whole && !line.text.empty() && line.text.back() == '\r') line.text.remove_suffix(1);
    lines.push_back(line);
    bytes = line.whole ? bytes.substr(end + 1) : std::string_view();
  }
  return lines;
}

bool StartsWith(std::string_view text, std::string_view head) { return text.substr(0, head.size()) == head; }

std::string_view Trimmed(std::string_view text) {
  const std::size_t first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(' ') + 1 - first);
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Exactly `count` digits at `at`, as a number.
bool Digits(std::string_view text, std::size_t at, std::size_t count, std::int32_t& value) {
  if (text.size() < at + count) return false;
  value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (!IsDigit(text[i])) return false;
    value = value * 10 + (text[i] - '0');
  }
  return true;
}

// "DD-MM-YYYY".
bool ReadDate(std::string_view text, FileDate& date) {
  if (text.size() != 10 || text[2] != '-' || text[5] != '-') return false;
  if (!Digits(text, 0, 2, date.day) || !Digits(text, 3, 2, date.month) || !Digits(text, 6, 4, date.year)) return false;
  return date.day >= 1 && date.day <= 31 && date.month >= 1 && date.month <= 12;
}

// "hh:mm:ss" as seconds of the day.
bool ReadTimeOfDay(std::string_view text, std::int32_t& seconds) {
  std::int32_t h = 0, m = 0, s = 0;
  if (text.size() != 8 || text[2] != ':' || text[5] != ':') return false;
  if (!Digits(text, 0, 2, h) || !Digits(text, 3, 2, m) || !Digits(text, 6, 2, s)) return false;
  if (h > 23 || m > 59 || s > 59) return false;
  seconds = h * 3600 + m * 60 + s;
  return true;
}

// A number as the file writes it: an optional "-", digits with an
// optional point (".5"), an optional exponent ("E+07"); or INF, NAN.
bool ReadNumber(std::string_view text, double& value) {
  // The shape is checked here up to the last character, because TextToNumber skips blanks and
  // stops at what does not fit: "1.2x" would pass there as 1.2, and is refused here.
  std::size_t i = 0;
  const bool negative = !text.empty() && text[0] == '-';
  if (negative) ++i;
  const std::string_view rest = text.substr(i);
  if (rest == "INF") {
    value = negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    return true;
  }
  if (rest == "NAN") {
    value = std::numeric_limits<double>::quiet_NaN();
    return true;
  }
  std::size_t digits = 0;
  while (i < text.size() && IsDigit(text[i])) ++i, ++digits;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && IsDigit(text[i])) ++i, ++digits;
  }
  // Digits on both sides of the point count together: ".5" and "5." pass, "." and "-" do not.
  if (digits == 0) return false;
  if (i < text.size() && (text[i] == 'E' || text[i] == 'e')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    std::size_t exponentDigits = 0;
    while (i < text.size() && IsDigit(text[i])) ++i, ++exponentDigits;
    if (exponentDigits == 0) return false;
  }
  if (i != text.size()) return false;
  bool overflow = false;
  value = TextToNumber(Text(text), &overflow);
  return !overflow;
}

// The unit symbols a unit text may end in, each without a prefix.
constexpr std::string_view kSymbols[] = {
    "V", "A", "\xEA", "F", "Hz", "\xF8" "C", "\xF8" "F", "%", "W", "HF", "\xEB",
    "Ohm", "Ohms", "Farads", "s", "S", "dBV", "dBm", "Deg C", "Deg F",
};

// Without a known symbol the trimmed unit text itself is the base unit, with exponent 0. Otherwise
// the first reading whose symbol stands in kSymbols is taken, so the order in which
// PrefixedSymbols gives its readings decides.
void ReadUnit(DataFileContents& file) {
  const std::string_view unit = Trimmed(file.unitText);
  file.unitExponent = 0;
  file.baseUnit = Text(unit);
  PrefixedSymbol readings[2];
  const int ways = PrefixedSymbols(unit, readings);
  for (int way = 0; way < ways; ++way) {
    for (std::string_view symbol : kSymbols) {
      if (symbol != readings[way].symbol) continue;
      file.unitExponent = readings[way].exponent;
      file.baseUnit = Text(symbol);
      return;
    }
  }
}

// "; Messdaten-Datei des Programms Qelvo 1.34; angelegt 21-12-2003, 16:53:07 Uhr"
bool ReadProgramLine(std::string_view line, DataFileContents& file) {
  if (!StartsWith(line, kProgramLine)) return false;
  line.remove_prefix(kProgramLine.size());
  const std::size_t created = line.find(kCreated);
  if (created == std::string_view::npos) return false;
  file.version = Text(line.substr(0, created));
  line.remove_prefix(created + kCreated.size());
  // Exactly 24 characters have to be left: the date at 0, ", " at 10, the time at 12, " Uhr" at
  // 20. The length is tested first, so the substr calls after it stay inside the line.
  if (line.size() != 10 + 2 + 8 + 4 || line.substr(10, 2) != ", " || line.substr(20) != " Uhr") return false;
  return ReadDate(line.substr(0, 10), file.created) && ReadTimeOfDay(line.substr(12, 8), file.createdTimeOfDay);
}

// ";Sek.\t DC ( V )" or ";Zeit\t\t DC ( V )".
bool ReadHeading(std::string_view line, DataFileContents& file) {
  if (StartsWith(line, kRunHeading)) {
    file.timeBase = TimeBase::RunTime;
    line.remove_prefix(kRunHeading.size());
  } else if (StartsWith(line, kClockHeading)) {
    file.timeBase = TimeBase::ClockTime;
    line.remove_prefix(kClockHeading.size());
  } else {
    return false;
  }
  // At least one TAB and then a blank have to follow the keyword; how many TABs is not checked. In
  // "\t DC ( V )" start is 1, and "DC ( V )" is left.
  const std::size_t start = line.find_first_not_of('\t');
  if (start == 0 || start == std::string_view::npos || line[start] != ' ') return false;
  line.remove_prefix(start + 1);
  // The first "(" parts mode and unit: "DC ( V )" gives "DC " and " V ", blanks kept. ReadUnit
  // trims the unit later for its own use.
  const std::size_t open = line.find('(');
  if (open == std::string_view::npos || line.empty() || line.back() != ')') return false;
  file.modeText = Text(line.substr(0, open));
  file.unitText = Text(line.substr(open + 1, line.size() - open - 2));
  return true;
}

// "; Minimalwert  1.25 bei  40 Sekunden": the number and where.
bool ReadExtreme(std::string_view line, std::string_view keyword, Text& number, double& value, Text& at) {
  if (!StartsWith(line, keyword)) return false;
  line.remove_prefix(keyword.size());
  const std::size_t bei = line.find(kAt);
  if (bei == std::string_view::npos) return false;
  number = Text(Trimmed(line.substr(0, bei)));
  at = Text(Trimmed(line.substr(bei + kAt.size())));
  return ReadNumber(number, value) && !at.empty();
}

bool ReadMean(std::string_view line, DataFileSummary& summary) {
  if (!StartsWith(line, kMean)) return false;
  summary.meanText = Text(Trimmed(line.substr(kMean.size())));
  return ReadNumber(summary.meanText, summary.mean);
}

// Any of the three keywords ends the rows, so a maximum or mean ahead of the minimum is refused as
// a damaged summary and not passed over as a comment.
bool IsSummaryLine(std::string_view line) {
  return StartsWith(line, kMinimum) || StartsWith(line, kMaximum) || StartsWith(line, kMean);
}

DataFileRead Refused(std::size_t index, const char* why) {
  DataFileRead read;
  read.line = static_cast<std::int32_t>(index + 1);
  read.why = why;
  return read;
}

// Reads the rows from one line to the next, keeping what a later row is
// checked against.
class RowReader {
 public:
  // The program line has to be read before this is made, as date_ starts as the creation date: a
  // first row without a date falls on that day, and one dated earlier is refused.
  explicit RowReader(DataFileContents& file) : file_(file), date_(file.created) {}

  // Null when the row is read, or why not.
  const char* Read(std::string_view line) {
    const std::size_t tab = line.find('\t');
    if (tab == std::string_view::npos) return "a row without a TAB";
    DataFileRow row;
    std::string_view value = line.substr(tab + 1);
    if (file_.timeBase == TimeBase::RunTime) {
      const std::string_view seconds = line.substr(0, tab);
      if (seconds.empty() || seconds.size() > 10) return "a row whose time is not a number of seconds";
      for (char c : seconds) {
        if (!IsDigit(c)) return "a row whose time is not a number of seconds";
        row.seconds = row.seconds * 10 + (c - '0');
      }
      // Equal seconds in two rows are accepted; only a smaller number is refused.
      if (!file_.rows.empty() && row.seconds < file_.rows.back().seconds) return "the seconds go backwards";
    } else {
      if (!ReadTimeOfDay(line.substr(0, tab), row.timeOfDay)) return "a row whose time is not hh:mm:ss";
      // The date stands behind the value: "1.25 ; 21-12-2026" gives the value 1.25 and that day. A
      // row without a date stays on the day in date_.
      const std::size_t mark = value.find(kDateMark);
      FileDate date = date_;
      if (mark != std::string_view::npos) {
        if (!ReadDate(value.substr(mark + kDateMark.size()), date)) return "a row whose date is not DD-MM-YYYY";
        value = value.substr(0, mark);
        row.startsDay = true;
      }
      const std::int64_t day = DayNumber(date);
      if (day < DayNumber(date_)) return "the date goes backwards";
      // An earlier time on the same day counts as a clock set back, and a whole hour, not the
      // difference, is added to this and the later moments. A row at 02:00:00 after one at
      // 02:59:50 is 3590 seconds back, so it lands 10 seconds later. As larger steps are refused,
      // the moments cannot go backwards.
      if (!file_.rows.empty() && day == DayNumber(date_) && row.timeOfDay < previousTimeOfDay_) {
        if (previousTimeOfDay_ - row.timeOfDay > kClockSetBack) return "the time goes backwards without a new date";
        setBack_ += kClockSetBack;
      }
      date_ = date;
      previousTimeOfDay_ = row.timeOfDay;
      row.date = date;
      // The first sample is taken as the recording starts: its moment is
      // second 0.
      const std::int64_t moment = day * 86400 + row.timeOfDay + setBack_;
      if (file_.rows.empty()) start_ = moment;
      // A first row at 23:59:50 and a next one at 00:00:10 with the following date give 86400 + 10
      // - 86390 = 20 seconds.
      row.seconds = moment - start_;
    }
    row.valueText = Text(value);
    if (!ReadNumber(value, row.value)) return "a row whose value is not a number";
    file_.rows.push_back(std::move(row));
    return nullptr;
  }

 private:
  DataFileContents& file_;
  FileDate date_;
  std::int32_t previousTimeOfDay_ = 0;
  std::int64_t setBack_ = 0;
  std::int64_t start_ = 0;
};

}  // namespace

// Counts days from 1 January 1970, which is day 0; earlier dates are negative. The year is taken
// to begin in March, so a leap day is its last day and January and February belong to the year
// before.
std::int64_t DayNumber(const FileDate& date) {
  // Days from civil, after the well-known era arithmetic.
  const std::int64_t y = static_cast<std::int64_t>(date.year) - (date.month <= 2 ? 1 : 0);
  // Division in C++ rounds towards zero; the 399 makes it round down for negative years, so that
  // yearOfEra stays within 0 to 399.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yearOfEra = y - era * 400;
  const std::int64_t m = date.month;
  // The fraction gives the days before each month, counted from March: 0 for March, 31 for April,
  // 61 for May.
  const std::int64_t dayOfYear = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + date.day - 1;
  const std::int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + dayOfEra - 719468;
}

FileDate DateOfDay(std::int64_t dayNumber) {
  // Civil from days, the inverse of the above.
  const std::int64_t z = dayNumber + 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t dayOfEra = z - era * 146097;
  // Takes the leap days out before dividing by 365. The last term matters on the final day of an
  // era only: 146096 - 100 + 4 - 1 = 145999 gives year 399, where 146000 would give 400.
  const std::int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const std::int64_t mp = (5 * dayOfYear + 2) / 153;
  FileDate date;
  date.day = static_cast<std::int32_t>(dayOfYear - (153 * mp + 2) / 5 + 1);
  // mp counts months from March as 0, so 10 and 11 are January and February, which the next line
  // moves into the following calendar year.
  date.month = static_cast<std::int32_t>(mp < 10 ? mp + 3 : mp - 9);
  date.year = static_cast<std::int32_t>(yearOfEra + era * 400 + (date.month <= 2 ? 1 : 0));
  return date;
}

// Reads the header, then rows up to the first summary line, then the three summary lines in their
// fixed order. A whole line that does not fit refuses the file with its line number; an unfinished
// last line after the header only marks it as cut, and the rows before it are kept.
DataFileRead ReadDataFile(std::string_view bytes) {
  const std::vector<Line> lines = Lines(bytes);
  DataFileContents file;
  if (lines.empty()) return Refused(0, "an empty file, not a Qelvo data file");
  if (!ReadProgramLine(lines[0].text, file)) return Refused(0, "not a Qelvo data file");

  // The header: the title and the column heading, each a whole line, blank
  // lines around them.
  std::size_t at = 1;
  // On success at is already past the returned line, so a complaint about that line uses at - 1.
  // On null at stays where the missing or unfinished line would be.
  auto nextHeaderLine = [&]() -> const Line* {
    while (at < lines.size() && lines[at].whole && lines[at].text.empty()) ++at;
    if (at >= lines.size() || !lines[at].whole) return nullptr;
    return &lines[at++];
  };
  const Line* title = nextHeaderLine();
  if (title == nullptr) return Refused(at, "the header ends before the title");
  if (!StartsWith(title->text, "; ")) return Refused(at - 1, "no title line in the header");
  file.title = Text(title->text.substr(2));
  const Line* heading = nextHeaderLine();
  if (heading == nullptr) return Refused(at, "the header ends before the column heading");
  if (!ReadHeading(heading->text, file)) return Refused(at - 1, "no column heading in the header");
  ReadUnit(file);

  // Holds a reference to file and adds rows to it directly, so file may be moved from only after
  // the last row is read.
  RowReader rows(file);
  DataFileSummary summary;
  int summaryLines = 0;  // of minimum, maximum, mean, in this order
  for (; at < lines.size(); ++at) {
    const Line& line = lines[at];
    if (line.text.empty()) {
      if (!line.whole) break;
      continue;
    }
    if (summaryLines == 0 && !IsSummaryLine(line.text)) {
      // The last line of a file has no line end only when it was cut.
      if (!line.whole) {
        // An unfinished row is dropped even if it would parse: "40\t1.2" may be the beginning of
        // "40\t1.25".
        file.cut = true;
        break;
      }
      // Has to come after the test for summary lines, which begin with ";" too.
      if (line.text[0] == ';') continue;  // a comment between rows
      if (const char* why = rows.Read(line.text)) return Refused(at, why);
      continue;
    }
    bool read = false;
    switch (summaryLines) {
      case 0: read = ReadExtreme(line.text, kMinimum, summary.minText, summary.min, summary.minAt); break;
      case 1: read = ReadExtreme(line.text, kMaximum, summary.maxText, summary.max, summary.maxAt); break;
      // The mean is accepted without a line end, since the writer ends the file right behind it.
      case 2: read = ReadMean(line.text, summary); break;
      default: return Refused(at, "a line after the summary");
    }
    if (!read) {
      if (!line.whole) {
        file.cut = true;
        // Leaves the loop over the lines, as the switch is already closed here.
        break;
      }
      return Refused(at, "a damaged summary");
    }
    ++summaryLines;
  }
  // The summary is handed over only with all three lines read. One or two mean a cut file, even if
  // the last of them was whole, and their values are dropped. With none, the file has rows but no
  // summary, and cut stays as the loop left it.
  if (summaryLines == 3) {
    file.summary = std::move(summary);
  } else if (summaryLines > 0) {
    file.cut = true;
  }
  DataFileRead read;
  read.contents = std::move(file);
  return read;
}
