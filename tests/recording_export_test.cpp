// A recording exported for other programs: the two example files as CSV
// and as JSON lines, the units with their prefixes in UTF-8, the quoting
// and escaping, and the command's answers to files it cannot export.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <string>

#include "app/recording_again.h"
#include "support/example_files.h"
#include "support/own_environment.h"
#include "support/scenario.h"

namespace {

DataFileContents Read(const std::string& bytes) {
  DataFileRead read = ReadDataFile(bytes);
  EXPECT_TRUE(read.contents) << read.line << ": " << read.why;
  return read.contents ? *read.contents : DataFileContents{};
}

// The run-time example with another unit in its heading.
DataFileContents WithUnit(const std::string& unitText) {
  std::string bytes = kRunTimeExampleFile;
  bytes.replace(bytes.find("( V )"), 5, "(" + unitText + ")");
  return Read(bytes);
}

TEST(RecordingExport, TheRunTimeExampleAsCsv) {
  EXPECT_EQ(ExportText(Read(kRunTimeExampleFile), ExportFormat::Csv),
            "time,seconds,value,base_value,unit,base_unit\n"
            "2003-12-21T16:53:07,0,1.5,1.5,V,V\n"
            "2003-12-21T16:53:27,20,2,2,V,V\n"
            "2003-12-21T16:53:47,40,1.25,1.25,V,V\n"
            "2003-12-21T16:54:07,60,1.25,1.25,V,V\n");
}

TEST(RecordingExport, TheClockExampleAsCsvAcrossMidnight) {
  EXPECT_EQ(ExportText(Read(kClockExampleFile), ExportFormat::Csv),
            "time,seconds,value,base_value,unit,base_unit\n"
            "2003-12-21T23:59:20,0,1.5,1.5,V,V\n"
            "2003-12-21T23:59:40,20,2,2,V,V\n"
            "2003-12-22T00:00:00,40,1.25,1.25,V,V\n"
            "2003-12-22T00:00:20,60,1.25,1.25,V,V\n");
}

TEST(RecordingExport, BothExamplesAsJsonLines) {
  EXPECT_EQ(ExportText(Read(kRunTimeExampleFile), ExportFormat::JsonLines),
            "{\"time\":\"2003-12-21T16:53:07\",\"seconds\":0,\"value\":\"1.5\",\"base_value\":1.5,\"unit\":\"V\","
            "\"base_unit\":\"V\"}\n"
            "{\"time\":\"2003-12-21T16:53:27\",\"seconds\":20,\"value\":\"2\",\"base_value\":2,\"unit\":\"V\","
            "\"base_unit\":\"V\"}\n"
            "{\"time\":\"2003-12-21T16:53:47\",\"seconds\":40,\"value\":\"1.25\",\"base_value\":1.25,\"unit\":\"V\","
            "\"base_unit\":\"V\"}\n"
            "{\"time\":\"2003-12-21T16:54:07\",\"seconds\":60,\"value\":\"1.25\",\"base_value\":1.25,\"unit\":\"V\","
            "\"base_unit\":\"V\"}\n");
  const std::string clock = ExportText(Read(kClockExampleFile), ExportFormat::JsonLines);
  EXPECT_NE(clock.find("{\"time\":\"2003-12-22T00:00:00\",\"seconds\":40,\"value\":\"1.25\",\"base_value\":1.25,"),
            std::string::npos)
      << clock;
}

// The first data row of the run-time example (value 1.5) with each unit:
// the value in the unit without its prefix, both units in UTF-8, the
// recorded one as the screen showed it (K for kilo).
TEST(RecordingExport, UnitsLoseTheirPrefixInTheBaseValue) {
  struct Case {
    const char* unitText;  // code page 437
    const char* csvTail;   // of the first row, after the value as recorded
  };
  const Case cases[] = {
      {"mV ", "1.5,0.0015,mV,V"},
      {"K\xEA ", "1.5,1500,KΩ,Ω"},
      {"M\xEA ", "1.5,1500000,MΩ,Ω"},
      {"\xE6" "F ", "1.5,1.5e-06,µF,F"},
      {"nF ", "1.5,1.5e-09,nF,F"},
      {"\xF8" "C", "1.5,1.5,°C,°C"},
      {"KHz", "1.5,1500,KHz,Hz"},
      {"kOhm", "1.5,1500,kOhm,Ohm"},
      {"mA,", "1.5,1.5,\"mA,\",\"mA,\""},  // a unit of no known kind, with a separator in it
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.unitText);
    const std::string csv = ExportText(WithUnit(c.unitText), ExportFormat::Csv);
    const std::string firstRow = csv.substr(csv.find('\n') + 1, csv.find('\n', csv.find('\n') + 1) - csv.find('\n') - 1);
    EXPECT_EQ(firstRow, std::string("2003-12-21T16:53:07,0,") + c.csvTail);
  }
}

TEST(RecordingExport, JsonStringsAreEscaped) {
  const std::string json = ExportText(WithUnit("\"\\"), ExportFormat::JsonLines);
  EXPECT_NE(json.find(",\"unit\":\"\\\"\\\\\","), std::string::npos) << json;
  // No infinity in JSON: a value that is none is null; the CSV keeps it.
  std::string bytes = kRunTimeExampleFile;
  bytes.replace(bytes.find("20\t2\r\n"), 6, "20\t-INF\r\n");
  EXPECT_NE(ExportText(Read(bytes), ExportFormat::JsonLines).find("\"value\":\"-INF\",\"base_value\":null"),
            std::string::npos);
  EXPECT_NE(ExportText(Read(bytes), ExportFormat::Csv).find(",20,-INF,-inf,V,V\n"), std::string::npos);
}

struct Outcome {
  int status = -1;
  std::string out, err;
};

// qelvo with the arguments, its standard output and standard error apart.
Outcome RunQelvo(const std::string& arguments) {
  Outcome outcome;
  const std::string command =
      OwnEnvironmentCommand() + QELVO_BINARY + " " + arguments + " 2>qelvo-stderr.txt </dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return outcome;
  std::array<char, 4096> buffer{};
  std::size_t n = 0;
  while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0) outcome.out.append(buffer.data(), n);
  const int status = pclose(pipe);
  outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  std::ifstream err("qelvo-stderr.txt", std::ios::binary);
  outcome.err.assign(std::istreambuf_iterator<char>(err), std::istreambuf_iterator<char>());
  return outcome;
}

void Write(const std::string& name, const std::string& bytes) {
  std::ofstream(name, std::ios::binary) << bytes;
}

TEST(RecordingExport, TheCommandExportsOrRefusesInOneLine) {
  ScratchDirectory dir;
  Write("12211653.txt", kRunTimeExampleFile);
  Write("12212359.txt", kClockExampleFile);
  Write("bild.png", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16));
  std::string damaged = kRunTimeExampleFile;
  damaged.replace(damaged.find("40\t1.25"), 7, "40\t1.2x");
  Write("damaged.txt", damaged);

  const Outcome csv = RunQelvo("--export csv 12211653.txt");
  EXPECT_EQ(csv.status, 0) << csv.err;
  EXPECT_EQ(csv.out, ExportText(Read(kRunTimeExampleFile), ExportFormat::Csv));
  EXPECT_EQ(csv.err, "");
  const Outcome json = RunQelvo("--export=json 12212359.txt");
  EXPECT_EQ(json.status, 0) << json.err;
  EXPECT_EQ(json.out, ExportText(Read(kClockExampleFile), ExportFormat::JsonLines));

  struct Refusal {
    const char* arguments;
    const char* says;
  };
  const Refusal refusals[] = {
      {"--export csv missing.txt", "qelvo: missing.txt: No such file or directory\n"},
      {"--export csv bild.png", "qelvo: bild.png: line 1: not a Qelvo data file\n"},
      {"--export json damaged.txt", "qelvo: damaged.txt: line 9: a row whose value is not a number\n"},
      {"--export csv .", "qelvo: .: Is a directory\n"},
      {"--export xml 12211653.txt", "qelvo: bad value for --export: xml\nTry 'qelvo --help'.\n"},
      {"--export csv", "qelvo: --export csv needs a data file: --export csv|json FILE.txt\nTry 'qelvo --help'.\n"},
      {"--export csv 12211653.txt 12212359.txt", "qelvo: not an option: 12212359.txt\nTry 'qelvo --help'.\n"},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.arguments);
    const Outcome refused = RunQelvo(r.arguments);
    EXPECT_EQ(refused.status, 2);
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(refused.err, r.says);
  }
}

}  // namespace
