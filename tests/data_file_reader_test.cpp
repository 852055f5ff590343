// The data file read back: the example files whole, the forms a writer
// leaves (cut by a power cut, no summary, a day change, the clock set
// back), the unit's prefix, and the files that are refused, with the line
// and the reason.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "recording/data_file_reader.h"
#include "support/example_files.h"

namespace {

const std::string kRunHeader =
    "; Messdaten-Datei des Programms Qelvo 1.34; angelegt 21-12-2003, 16:53:07 Uhr\r\n"
    "\r\n"
    "; Akku-Test\r\n"
    "\r\n"
    ";Sek.\t DC ( V )\r\n"
    "\r\n";
// Also six lines, but with the heading ";Zeit" for rows that carry hh:mm:ss. The file is made at
// 23:59:20, 40 seconds before midnight, so a few rows are enough to cross into the next day.
const std::string kClockHeader =
    "; Messdaten-Datei des Programms Qelvo 1.34; angelegt 21-12-2003, 23:59:20 Uhr\r\n"
    "\r\n"
    "; Akku-Test\r\n"
    "\r\n"
    ";Zeit\t\t DC ( V )\r\n"
    "\r\n";
// Brings its own empty line and ends without a line end after the mean, so a case that adds a
// further row must put "\r\n" in front of it. Its figures need not fit the rows: it is also
// accepted after no row and after rows going down to -INF.
const std::string kSummary =
    "\r\n"
    "; Minimalwert  1.25 bei  40 Sekunden\r\n"
    "; Maximalwert  2 bei  20 Sekunden\r\n"
    "; Mittelwert   1.5";

TEST(DataFileReader, ReadsTheRunTimeExampleWhole) {
  const DataFileRead read = ReadDataFile(kRunTimeExampleFile);
  // ASSERT rather than EXPECT: the test has to stop here on a refused file, because the next line
  // dereferences the contents.
  ASSERT_TRUE(read.contents) << read.line << ": " << read.why;
  const DataFileContents& file = *read.contents;
  EXPECT_EQ(file.version, "1.34");
  EXPECT_EQ(file.created.day, 21);
  EXPECT_EQ(file.created.month, 12);
  EXPECT_EQ(file.created.year, 2003);
  // Seconds since midnight: 57600 + 3180 + 7 = 60787.
  EXPECT_EQ(file.createdTimeOfDay, 16 * 3600 + 53 * 60 + 7);
  EXPECT_EQ(file.title, "Akku-Test");
  EXPECT_EQ(file.timeBase, TimeBase::RunTime);
  // The mode and unit texts keep the blanks they have in the heading; the base unit is the trimmed
  // form.
  EXPECT_EQ(file.modeText, "DC ");
  EXPECT_EQ(file.unitText, " V ");
  EXPECT_EQ(file.baseUnit, "V");
  EXPECT_EQ(file.unitExponent, 0);
  ASSERT_EQ(file.rows.size(), 4u);
  const std::int64_t seconds[] = {0, 20, 40, 60};
  const char* texts[] = {"1.5", "2", "1.25", "1.25"};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(file.rows[i].seconds, seconds[i]);
    EXPECT_EQ(file.rows[i].valueText, texts[i]);
  }
  EXPECT_DOUBLE_EQ(file.rows[2].value, 1.25);
  ASSERT_TRUE(file.summary);
  EXPECT_EQ(file.summary->minText, "1.25");
  EXPECT_EQ(file.summary->minAt, "40 Sekunden");
  EXPECT_EQ(file.summary->maxText, "2");
  EXPECT_EQ(file.summary->maxAt, "20 Sekunden");
  EXPECT_DOUBLE_EQ(file.summary->mean, 1.5);
  // The file stops right after the mean with no line end. That is how a complete summary ends, so
  // it does not count as cut.
  EXPECT_FALSE(file.cut);
}

TEST(DataFileReader, ReadsTheClockExampleAcrossMidnight) {
  const DataFileRead read = ReadDataFile(kClockExampleFile);
  ASSERT_TRUE(read.contents) << read.line << ": " << read.why;
  const DataFileContents& file = *read.contents;
  EXPECT_EQ(file.timeBase, TimeBase::ClockTime);
  EXPECT_EQ(file.modeText, "DC ");
  ASSERT_EQ(file.rows.size(), 4u);
  struct Expected {
    std::int64_t seconds;
    std::int32_t timeOfDay, day;
    bool startsDay;
  };
  // 86340 is 23:59:00, so the rows stand at 23:59:20, 23:59:40, 00:00:00 and 00:00:20. The seconds
  // run on over midnight (40, 60) while the time of day starts again at 0 and the day goes from 21
  // to 22. The first row starts a day too, not just the one after midnight.
  const Expected expected[] = {
      {0, 86340 + 20, 21, true}, {20, 86340 + 40, 21, false}, {40, 0, 22, true}, {60, 20, 22, false}};
  for (std::size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(file.rows[i].seconds, expected[i].seconds);
    EXPECT_EQ(file.rows[i].timeOfDay, expected[i].timeOfDay);
    EXPECT_EQ(file.rows[i].date.day, expected[i].day);
    EXPECT_EQ(file.rows[i].date.year, 2003);
    EXPECT_EQ(file.rows[i].startsDay, expected[i].startsDay);
  }
  EXPECT_EQ(file.rows[2].valueText, "1.25");
  ASSERT_TRUE(file.summary);
  // The place of an extreme is kept as text: date and time here, where the run-time file has "40
  // Sekunden".
  EXPECT_EQ(file.summary->minAt, "22-12-2003  00:00:00");
}

// Files the writer leaves, whole or cut: how many rows are read, the last
// row's seconds and value, whether the summary is there, whether it was cut.
TEST(DataFileReader, ReadsEveryFormAWriterLeaves) {
  struct Case {
    const char* name;
    std::string bytes;
    std::size_t rows;
    // Clock rows count from the first row, not from the time in the header: rows at 23:59:21 and
    // 23:59:41 give 20 although the file was made at 23:59:20. Two days between dates add 2 *
    // 86400. With the clock set back an hour, 23:00:00 after 23:59:40 counts as 24:00:00, which is
    // 40 seconds after 23:59:20.
    std::int64_t lastSeconds;
    const char* lastValue;
    bool summary, cut;
  };
  // A last row without its full CR LF is dropped and the file marked as cut, even if its value
  // looks complete: "20\t2\r" leaves just the row at 0. A file ending after a whole row is not
  // cut, since a missing summary alone proves nothing. Once a summary has begun it must reach the
  // mean; otherwise it is left out and the file is cut, even when its last line is whole. A file
  // with LF line ends reads the same way.
  const Case cases[] = {
      {"cut in the middle of a row", kRunHeader + "0\t1.5\r\n20\t2\r\n40\t1.2", 2, 20, "2", false, true},
      {"cut after a row's CR", kRunHeader + "0\t1.5\r\n20\t2\r", 1, 0, "1.5", false, true},
      {"cut right after a whole row", kRunHeader + "0\t1.5\r\n20\t2\r\n", 2, 20, "2", false, false},
      {"cut in the summary", kRunHeader + "0\t1.5\r\n\r\n; Minimalwert  1.5 bei  0 Sek", 1, 0, "1.5", false, true},
      {"cut before the mean", kRunHeader + "0\t1.5\r\n\r\n; Minimalwert  1.5 bei  0 Sekunden\r\n", 1, 0, "1.5",
       false, true},
      {"no row yet", kRunHeader, 0, 0, "", false, false},
      {"no row, a summary", kRunHeader + kSummary, 0, 0, "", true, false},
      {"numbers in every form",
       kRunHeader + "0\t.5\r\n1\t-.5\r\n2\t1.234567E+07\r\n3\t-1.5E-07\r\n4\t-INF\r\n5\t-1234" + "\r\n" + kSummary,
       6, 5, "-1234", true, false},
      {"LF line ends", "; Messdaten-Datei des Programms Qelvo 1.34; angelegt 21-12-2003, 16:53:07 Uhr\n\n; T\n\n"
                       ";Sek.\t DC ( V )\n\n0\t1\n10\t2\n",
       2, 10, "2", false, false},
      {"clock rows with the date on the first only",
       kClockHeader + "23:59:20\t1.5 ; 21-12-2003\r\n23:59:50\t2\r\n", 2, 30, "2", false, false},
      {"clock rows over two days without a row",
       kClockHeader + "23:59:20\t1.5 ; 21-12-2003\r\n23:59:30\t2 ; 23-12-2003\r\n", 2, 2 * 86400 + 10, "2", false,
       false},
      {"clock rows starting after the file was made",
       kClockHeader + "23:59:21\t1 ; 21-12-2003\r\n23:59:41\t2\r\n", 2, 20, "2", false, false},
      {"the clock set back an hour",
       kClockHeader + "23:59:20\t1 ; 21-12-2003\r\n23:59:40\t2\r\n23:00:00\t3\r\n", 3, 40, "3", false, false},
      {"clock row cut in its date", kClockHeader + "23:59:20\t1.5 ; 21-12-2003\r\n00:00:00\t2 ; 22-1", 1, 0, "1.5",
       false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const DataFileRead read = ReadDataFile(c.bytes);
    ASSERT_TRUE(read.contents) << read.line << ": " << read.why;
    const DataFileContents& file = *read.contents;
    ASSERT_EQ(file.rows.size(), c.rows);
    // back() on an empty vector is undefined, so the last row is compared only if there is one;
    // the 0 and "" in the cases without rows are fillers.
    if (c.rows > 0) {
      EXPECT_EQ(file.rows.back().seconds, c.lastSeconds);
      EXPECT_EQ(file.rows.back().valueText, c.lastValue);
    }
    EXPECT_EQ(file.summary.has_value(), c.summary);
    EXPECT_EQ(file.cut, c.cut);
  }
}

// The number forms are a point with no zero before it, a signed two-digit exponent and -INF;
// 1.234567E+07 must come out as 12345670.
TEST(DataFileReader, ReadsNumbersWithoutTheLocale) {
  const DataFileRead read =
      ReadDataFile(kRunHeader + "0\t.5\r\n1\t-.5\r\n2\t1.234567E+07\r\n3\t-1.5E-07\r\n4\t-INF\r\n5\t-1234\r\n");
  ASSERT_TRUE(read.contents);
  const std::vector<DataFileRow>& rows = read.contents->rows;
  ASSERT_EQ(rows.size(), 6u);
  EXPECT_DOUBLE_EQ(rows[0].value, 0.5);
  EXPECT_DOUBLE_EQ(rows[1].value, -0.5);
  EXPECT_DOUBLE_EQ(rows[2].value, 12345670.0);
  EXPECT_DOUBLE_EQ(rows[3].value, -1.5e-7);
  // isinf alone would also accept plus infinity, hence the check of the sign.
  EXPECT_TRUE(std::isinf(rows[4].value) && rows[4].value < 0);
  EXPECT_DOUBLE_EQ(rows[5].value, -1234.0);
}

// The unit text of the heading: its prefix as a power of ten and the unit
// without it.
TEST(DataFileReader, TakesThePrefixOffTheUnit) {
  struct Case {
    const char* unitText;
    int exponent;
    const char* baseUnit;
  };
  // Case matters: M is 6 but m is -3, while K and k both give 3. A letter is taken off as a prefix
  // only if a known unit follows, so "m" and "mx" stay whole with exponent 0. The literals "\xE6"
  // "F " and "\xF8" "C" are split because F and C are hex digits and would otherwise be read as
  // part of the escape.
  const Case cases[] = {
      {" V ", 0, "V"},          {"mV ", -3, "V"},         {"K\xEA ", 3, "\xEA"},   {"M\xEA ", 6, "\xEA"},
      {"\xE6" "F ", -6, "F"},   {"nF ", -9, "F"},         {"\xF8" "C", 0, "\xF8" "C"},
      {"KHz", 3, "Hz"},         {"Hz", 0, "Hz"},          {"kOhm", 3, "Ohm"},      {"uA", -6, "A"},
      {"   ", 0, ""},           {"m", 0, "m"},            {"mx", 0, "mx"},         {"% ", 0, "%"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.unitText);
    std::string bytes = kRunHeader;
    // Swaps the five characters "( V )" in a copy of the header, giving for instance "(mV )". No
    // rows are needed, as a header alone is a readable file.
    bytes.replace(bytes.find("( V )"), 5, std::string("(") + c.unitText + ")");
    const DataFileRead read = ReadDataFile(bytes);
    ASSERT_TRUE(read.contents) << read.why;
    EXPECT_EQ(read.contents->unitText, c.unitText);
    EXPECT_EQ(read.contents->unitExponent, c.exponent);
    EXPECT_EQ(read.contents->baseUnit, c.baseUnit);
  }
}

// Files that are no data file of Qelvo's, or damaged: refused with the
// line and one reason.
TEST(DataFileReader, RefusesForeignAndDamagedFiles) {
  struct Case {
    const char* name;
    std::string bytes;
    std::int32_t line;
    const char* why;
  };
  // Lines count from 1, for an empty file too. The PNG bytes need the explicit length 16, or the
  // string would end at the first NUL. A bad value in a whole line is damage and refuses the file,
  // unlike an unfinished last line, which is merely a cut. Going back from 23:59:20 to 22:00:00 is
  // more than the one hour accepted as a clock set back, so it is refused.
  const Case cases[] = {
      {"empty", "", 1, "an empty file, not a Qelvo data file"},
      {"a PNG", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16), 1, "not a Qelvo data file"},
      {"a text file", "Dear diary,\r\ntoday I measured 1.5 V.\r\n", 1, "not a Qelvo data file"},
      {"a program line without its date",
       "; Messdaten-Datei des Programms Qelvo 1.34; angelegt gestern\r\n\r\n; T\r\n", 1, "not a Qelvo data file"},
      {"cut in the header", "; Messdaten-Datei des Programms Qelvo 1.34; angelegt 21-12-2003, 16:53:07 Uhr\r\n\r\n; Akk",
       3, "the header ends before the title"},
      {"no heading", "; Messdaten-Datei des Programms Qelvo 1.34; angelegt 21-12-2003, 16:53:07 Uhr\r\n\r\n; T\r\n\r\n"
                     "0\t1.5\r\n",
       5, "no column heading in the header"},
      {"a row that is no number", kRunHeader + "0\t1.5\r\n20\tzwei\r\n40\t1\r\n", 8, "a row whose value is not a number"},
      {"a value with a comma", kRunHeader + "0\t1,5\r\n20\t2\r\n", 7, "a row whose value is not a number"},
      {"a row without a TAB", kRunHeader + "0 1.5\r\n20\t2\r\n", 7, "a row without a TAB"},
      {"seconds going backwards", kRunHeader + "0\t1\r\n20\t2\r\n10\t3\r\n", 9, "the seconds go backwards"},
      {"clock time going backwards on one date",
       kClockHeader + "23:59:20\t1 ; 21-12-2003\r\n22:00:00\t2\r\n", 8, "the time goes backwards without a new date"},
      {"a date going backwards", kClockHeader + "23:59:20\t1 ; 21-12-2003\r\n23:59:40\t2 ; 20-12-2003\r\n", 8,
       "the date goes backwards"},
      {"a clock row in a run-time file", kRunHeader + "23:59:20\t1\r\n", 7, "a row whose time is not a number of seconds"},
      {"a bad time of day", kClockHeader + "24:00:00\t1 ; 21-12-2003\r\n", 7, "a row whose time is not hh:mm:ss"},
      {"a damaged summary", kRunHeader + "0\t1\r\n\r\n; Minimalwert  eins bei  0 Sekunden\r\n; Maximalwert  1 bei  0 Sekunden\r\n"
                            "; Mittelwert   1",
       9, "a damaged summary"},
      {"a row after the summary", kRunHeader + "0\t1\r\n" + kSummary + "\r\n80\t3\r\n", 12, "a line after the summary"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const DataFileRead read = ReadDataFile(c.bytes);
    // A refusal gives no contents at all, even if good rows came before the bad line.
    EXPECT_FALSE(read.contents);
    EXPECT_EQ(read.line, c.line);
    EXPECT_EQ(read.why, c.why);
  }
}

TEST(DataFileReader, CountsDaysAcrossTheCalendar) {
  // Day 0 is 1-1-1970. FileDate lists day, month, year, so {1, 3, 2004} is the first of March.
  EXPECT_EQ(DayNumber({1, 1, 1970}), 0);
  EXPECT_EQ(DayNumber({1, 3, 2004}) - DayNumber({28, 2, 2004}), 2);  // a leap day
  EXPECT_EQ(DayNumber({1, 3, 2100}) - DayNumber({28, 2, 2100}), 1);  // none
  EXPECT_EQ(DayNumber({1, 1, 2004}) - DayNumber({31, 12, 2003}), 1);
  // There and back must give the same date, also before day 0 (31-12-1899), on a leap day and just
  // after the end of February in 2100, which has no 29th.
  for (const FileDate date : {FileDate{1, 1, 1970}, FileDate{29, 2, 2004}, FileDate{31, 12, 1899}, FileDate{1, 3, 2100}}) {
    const FileDate back = DateOfDay(DayNumber(date));
    EXPECT_EQ(back.day, date.day);
    EXPECT_EQ(back.month, date.month);
    EXPECT_EQ(back.year, date.year);
  }
}

}  // namespace
