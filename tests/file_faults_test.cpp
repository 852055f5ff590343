// File faults a real set-up meets: names held by symbolic links and
// directories, a directory that refuses a new file, a file that cannot be
// moved aside, and a disk that fills up. The file layer on its own, then
// whole runs on the simulated host. Permissions do not hold for the root
// user the tests may run as, so those faults come from the simulated host's
// file system; links and directories are real.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "flow/program_flow.h"
#include "flow/traps.h"
#include "state/logger_state.h"
#include "pc/failure.h"
#include "pc/files.h"
#include "hosts/sim/sim_host.h"
#include "support/scenario.h"

namespace {

namespace fs = std::filesystem;

// Where a link points "outside": a directory of its own beside the files.
const std::string kOutside = "outside";

void Put(const std::string& name, const std::string& bytes) {
  CreateFileChannel(FileChannel::Brief, name);
  WriteChannel(FileChannel::Brief, bytes);
  CloseChannel(FileChannel::Brief);
}

// A file beside the program's own, written without the file layer.
void PutOutside(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

void Link(const std::string& target, const std::string& name) { ASSERT_EQ(::symlink(target.c_str(), name.c_str()), 0); }

bool IsLink(const std::string& name) { return fs::is_symlink(fs::symlink_status(name)); }

std::optional<Failure> FailureOf(const std::function<void()>& operation) {
  try {
    operation();
  } catch (const Failure& failure) {
    return failure;
  }
  return std::nullopt;
}

// Every test leaves the file layer without faults and channels.
class FileFaults : public ::testing::Test {
 protected:
  FileFaults() { SetHost(&host); }
  ~FileFaults() override {
    host.ClearFileFaults();
    CloseAllFiles();
  }

  SimHost host;
};

// A name Qelvo would write is held by something that is not its file: the
// open or the rename is refused, says what holds the name, and leaves it
// (and whatever a link points to) as it was.
TEST_F(FileFaults, NamesHeldByLinksAndDirectories) {
  struct Case {
    const char* label;
    std::function<void()> setUp;
    std::function<void()> operation;
    FailureNumber number;
    std::string detail;
    std::function<void(const ScratchDirectory&)> untouched;
  };
  auto create = [] { CreateFileChannel(FileChannel::DataFile, "12211653.txt"); };
  auto append = [] { AppendFileChannel(FileChannel::Brief, "fehler.txt"); };
  auto moveAside = [] { RenameFile("12211653.txt", "12211653-1.txt"); };
  const std::string dangling = kOutside + "/gone.txt";
  const std::string target = kOutside + "/kept.txt";
  auto noTargetMade = [dangling](const ScratchDirectory& dir) { EXPECT_FALSE(dir.Exists(dangling)); };
  auto targetKept = [target](const ScratchDirectory& dir) { EXPECT_EQ(dir.Read(target), "kept"); };
  const Case cases[] = {
      {"data file name is a dangling link", [dangling] { Link(dangling, "12211653.txt"); }, create,
       FailureNumber::PathFileAccessError, "12211653.txt is a symbolic link; Qelvo writes no file through a link",
       noTargetMade},
      {"data file name is a link to a file", [target] { Link(target, "12211653.txt"); }, create,
       FailureNumber::PathFileAccessError, "12211653.txt is a symbolic link; Qelvo writes no file through a link",
       targetKept},
      {"data file name is a directory", [] { fs::create_directory("12211653.txt"); }, create,
       FailureNumber::PathFileAccessError, "12211653.txt is a directory, not a file",
       [](const ScratchDirectory&) { EXPECT_TRUE(fs::is_directory("12211653.txt")); }},
      {"data file name is an existing file", [] { Put("12211653.txt", "earlier"); }, create,
       FailureNumber::FileAlreadyExists, "12211653.txt already exists; Qelvo replaces no file",
       [](const ScratchDirectory& dir) { EXPECT_EQ(dir.Read("12211653.txt"), "earlier"); }},
      {"error log is a link to a file", [target] { Link(target, "fehler.txt"); }, append,
       FailureNumber::PathFileAccessError, "fehler.txt is a symbolic link; Qelvo writes no file through a link",
       targetKept},
      {"error log is a dangling link", [dangling] { Link(dangling, "fehler.txt"); }, append,
       FailureNumber::PathFileAccessError, "fehler.txt is a symbolic link; Qelvo writes no file through a link",
       noTargetMade},
      {"error log is a directory", [] { fs::create_directory("fehler.txt"); }, append,
       FailureNumber::PathFileAccessError, "fehler.txt is a directory, not a file",
       [](const ScratchDirectory&) { EXPECT_TRUE(fs::is_directory("fehler.txt")); }},
      {"file to move aside is a link", [target] { Link(target, "12211653.txt"); }, moveAside,
       FailureNumber::PathFileAccessError, "12211653.txt is a symbolic link; Qelvo renames no link",
       [target](const ScratchDirectory& dir) {
         EXPECT_TRUE(IsLink("12211653.txt"));
         EXPECT_FALSE(IsLink("12211653-1.txt") || dir.Exists("12211653-1.txt"));
         EXPECT_EQ(dir.Read(target), "kept");
       }},
      {"new name is a dangling link",
       [dangling] {
         Put("12211653.txt", "earlier");
         Link(dangling, "12211653-1.txt");
       },
       moveAside, FailureNumber::PathFileAccessError,
       "12211653-1.txt is a symbolic link; Qelvo renames no file onto a link",
       [dangling](const ScratchDirectory& dir) {
         EXPECT_EQ(dir.Read("12211653.txt"), "earlier");
         EXPECT_TRUE(IsLink("12211653-1.txt"));
         EXPECT_FALSE(dir.Exists(dangling));
       }},
      {"new name is a file",
       [] {
         Put("12211653.txt", "earlier");
         Put("12211653-1.txt", "first");
       },
       moveAside, FailureNumber::FileAlreadyExists, "12211653-1.txt already exists; Qelvo replaces no file",
       [](const ScratchDirectory& dir) {
         EXPECT_EQ(dir.Read("12211653.txt"), "earlier");
         EXPECT_EQ(dir.Read("12211653-1.txt"), "first");
       }},
      {"file to move aside is a directory", [] { fs::create_directory("12211653.txt"); }, moveAside,
       FailureNumber::PathFileAccessError, "12211653.txt is a directory, not a file",
       [](const ScratchDirectory& dir) {
         EXPECT_TRUE(fs::is_directory("12211653.txt"));
         EXPECT_FALSE(dir.Exists("12211653-1.txt"));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ScratchDirectory dir;
    fs::create_directory(kOutside);
    PutOutside(target, "kept");
    c.setUp();
    std::optional<Failure> failure = FailureOf(c.operation);
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(failure->number, c.number);
    EXPECT_EQ(failure->detail, c.detail);
    EXPECT_FALSE(ChannelOpen(FileChannel::DataFile));
    EXPECT_FALSE(ChannelOpen(FileChannel::Brief));
    c.untouched(dir);
  }
}

// Faults the file system gives, through the seam: the failure carries the
// number of the operating system's error and the cause.
TEST_F(FileFaults, RefusedOpensAndRenames) {
  struct Case {
    const char* label;
    FileOperation operation;
    int errnoValue;
    std::function<void()> action;
    FailureNumber number;
    std::string detail;
  };
  auto create = [] { CreateFileChannel(FileChannel::DataFile, "12211653.txt"); };
  auto append = [] { AppendFileChannel(FileChannel::Brief, "fehler.txt"); };
  auto moveAside = [] { RenameFile("12211653.txt", "12211653-1.txt"); };
  const Case cases[] = {
      {"directory without write permission", FileOperation::Open, EACCES, create, FailureNumber::PermissionDenied,
       "Cannot create 12211653.txt: no permission"},
      {"read-only file system", FileOperation::Open, EROFS, append, FailureNumber::PermissionDenied,
       "Cannot open fehler.txt: the file system is read-only"},
      {"no room for a new file", FileOperation::Open, ENOSPC, create, FailureNumber::DiskFull,
       "Cannot create 12211653.txt: the disk is full"},
      {"file that may not be moved", FileOperation::Rename, EACCES, moveAside, FailureNumber::PermissionDenied,
       "Cannot rename 12211653.txt to 12211653-1.txt: no permission"},
      {"file that is busy", FileOperation::Rename, EBUSY, moveAside, FailureNumber::PathFileAccessError,
       "Cannot rename 12211653.txt to 12211653-1.txt: Device or resource busy"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ScratchDirectory dir;
    Put("12211653.txt", "earlier");
    Put("fehler.txt", "log\r\n");
    host.InjectFileFault(c.operation, c.errnoValue);
    std::optional<Failure> failure = FailureOf(c.action);
    host.ClearFileFaults();
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(failure->number, c.number);
    EXPECT_EQ(failure->detail, c.detail);
    EXPECT_EQ(dir.Read("12211653.txt"), "earlier");
    EXPECT_EQ(dir.Read("fehler.txt"), "log\r\n");
    EXPECT_FALSE(dir.Exists("12211653-1.txt"));
  }
}

TEST_F(FileFaults, FaultComesAfterTheOperationsLetThrough) {
  ScratchDirectory dir;
  host.InjectFileFault(FileOperation::Open, EACCES, 1);
  AppendFileChannel(FileChannel::Brief, "fehler.txt");
  CloseChannel(FileChannel::Brief);
  std::optional<Failure> failure = FailureOf([] { AppendFileChannel(FileChannel::Brief, "fehler.txt"); });
  ASSERT_TRUE(failure.has_value());
  EXPECT_EQ(failure->number, FailureNumber::PermissionDenied);
}

// A write that does not go through whole is taken back: the file ends where
// the last whole write ended, and the next write continues there.
TEST_F(FileFaults, AShortWriteIsTakenBack) {
  struct Case {
    const char* label;
    bool append;         // the file opened for appending to what it held
    int errnoValue;
    std::int64_t bytesThrough;
    FailureNumber number;
    std::string detail;
  };
  const Case cases[] = {
      {"disk full in the middle of a row", false, ENOSPC, 3, FailureNumber::DiskFull,
       "The disk is full; data.txt ends with the last line written in full"},
      {"disk full before the row", false, ENOSPC, 0, FailureNumber::DiskFull,
       "The disk is full; data.txt ends with the last line written in full"},
      {"quota used up", false, EDQUOT, 5, FailureNumber::DiskFull,
       "The disk quota is used up; data.txt ends with the last line written in full"},
      {"size limit of a file", false, EFBIG, 1, FailureNumber::DiskFull,
       "The file has reached its size limit; data.txt ends with the last line written in full"},
      {"device error", false, EIO, 4, FailureNumber::DeviceIoError,
       "Writing failed: Input/output error; data.txt ends with the last line written in full"},
      {"disk full in a file opened for appending", true, ENOSPC, 2, FailureNumber::DiskFull,
       "The disk is full; data.txt ends with the last line written in full"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ScratchDirectory dir;
    const std::string before = "; Kopf\r\n0\t1.5\r\n";
    if (c.append) {
      Put("data.txt", "; Kopf\r\n");
      AppendFileChannel(FileChannel::DataFile, "data.txt");
      WriteChannel(FileChannel::DataFile, "0\t1.5\r\n");
    } else {
      CreateFileChannel(FileChannel::DataFile, "data.txt");
      WriteChannel(FileChannel::DataFile, before);
    }
    host.InjectFileFault(FileOperation::Write, c.errnoValue, c.bytesThrough);
    std::optional<Failure> failure = FailureOf([] { WriteChannel(FileChannel::DataFile, "1\t2.25\r\n"); });
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(failure->number, c.number);
    EXPECT_EQ(failure->detail, c.detail);
    EXPECT_EQ(dir.Read("data.txt"), before);
    // Room again: the row follows the last whole one, without a gap.
    host.ClearFileFaults();
    WriteChannel(FileChannel::DataFile, "1\t2.25\r\n");
    CloseChannel(FileChannel::DataFile);
    EXPECT_EQ(dir.Read("data.txt"), before + "1\t2.25\r\n");
  }
}

// The error log is not written through a link either, and the link's target
// stays as it was.
TEST_F(FileFaults, ErrorLogLineThroughALinkIsRefused) {
  struct Case {
    const char* label;
    bool dangling;
  };
  const Case cases[] = {{"link to a file", false}, {"dangling link", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ScratchDirectory dir;
    fs::create_directory(kOutside);
    if (!c.dangling) PutOutside(kOutside + "/log.txt", "other\r\n");
    Link(kOutside + "/log.txt", "fehler.txt");
    std::optional<Failure> failure =
        FailureOf([] { WriteErrorLogLine(Failure{FailureNumber::DeviceIoError, {}}, DeviceFailureRecord{}, RunClock{}); });
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(failure->number, FailureNumber::PathFileAccessError);
    EXPECT_EQ(failure->detail, "fehler.txt is a symbolic link; Qelvo writes no file through a link");
    EXPECT_TRUE(IsLink("fehler.txt"));
    if (c.dangling)
      EXPECT_FALSE(dir.Exists(kOutside + "/log.txt"));
    else
      EXPECT_EQ(dir.Read(kOutside + "/log.txt"), "other\r\n");
  }
}

// Rows of the screen with their trailing blanks removed.
std::vector<std::string> ScreenRows(const SimHost& host) {
  std::vector<std::string> rows;
  for (int row = 1; row <= 25; ++row) {
    std::string text = host.Row(row);
    rows.push_back(text.substr(0, text.find_last_not_of(' ') + 1));
  }
  return rows;
}

// The three lines of the standard failure message, from its first line on;
// empty when the screen shows none.
std::vector<std::string> FailureMessage(const std::vector<std::string>& screen) {
  for (std::size_t row = 0; row + 2 < screen.size(); ++row)
    if (screen[row + 2] == "Hit any key to return to system") return {screen[row], screen[row + 1], screen[row + 2]};
  return {};
}

struct RunResult {
  int exitCode = 0;
  std::vector<std::string> message;  // the standard failure message on the screen
};

// A recording of the simulation at one sample a second, started half a
// second after the start prompt shows; `before` runs before the program,
// `during` in the recording, `afterSeconds` after its start, each on the
// run's host. A failure message is left with a key.
RunResult RecordSimulation(const std::function<void(SimHost&)>& before,
                           const std::function<void(SimHost&)>& during = nullptr, double afterSeconds = 0) {
  SimHost host;
  SetHost(&host);
  RunResult result;
  if (before) before(host);
  TypeParameters(host, {"1", "", "", "1", "", "Platte"});
  host.Keys("\r");       // simulation
  host.Keys("\r", 0.5);  // start
  if (during) host.Check(during, afterSeconds);
  host.Check([&result](SimHost& h) { result.message = FailureMessage(ScreenRows(h)); }, 5);
  host.Keys(" ");
  try {
    result.exitCode = host.Run(RunProgram);
  } catch (const SimScriptExhausted& exhausted) {
    ADD_FAILURE() << "the run did not end:\n" << exhausted.screen;
  }
  return result;
}

// The data file cannot be made: the run ends at the first row with the
// failure that kept the file from being made, named as it happened, and
// nothing in the directory (or outside it) is changed.
TEST_F(FileFaults, DataFileThatCannotBeMadeEndsTheRunWithItsCause) {
  struct Case {
    const char* label;
    std::function<void(SimHost&)> setUp;
    std::string failure, detail;
    std::function<void(const ScratchDirectory&)> after;
  };
  auto earlierKept = [](const ScratchDirectory& dir) {
    EXPECT_EQ(dir.Read("12211403.txt"), "earlier");
    EXPECT_FALSE(dir.Exists("12211403-1.txt"));
  };
  const Case cases[] = {
      {"directory without write permission",
       [](SimHost& runHost) { runHost.InjectFileFault(FileOperation::Open, EACCES); },
       "Permission denied in Aufzeichnung", "Cannot create 12211403.txt: no permission",
       [](const ScratchDirectory& dir) { EXPECT_FALSE(dir.Exists("12211403.txt")); }},
      {"read-only file system", [](SimHost& runHost) { runHost.InjectFileFault(FileOperation::Open, EROFS); },
       "Permission denied in Aufzeichnung", "Cannot create 12211403.txt: the file system is read-only",
       [](const ScratchDirectory& dir) { EXPECT_FALSE(dir.Exists("12211403.txt")); }},
      {"earlier file that may not be moved aside",
       [](SimHost& runHost) {
         Put("12211403.txt", "earlier");
         runHost.InjectFileFault(FileOperation::Rename, EACCES);
       },
       "Permission denied in Aufzeichnung", "Cannot rename 12211403.txt to 12211403-1.txt: no permission",
       earlierKept},
      {"dangling link where the earlier file would go",
       [](SimHost&) {
         Put("12211403.txt", "earlier");
         Link(kOutside + "/gone.txt", "12211403-1.txt");
       },
       "Path/File access error in Aufzeichnung",
       "12211403-1.txt is a symbolic link; Qelvo renames no file onto a link",
       [](const ScratchDirectory& dir) {
         EXPECT_EQ(dir.Read("12211403.txt"), "earlier");
         EXPECT_TRUE(IsLink("12211403-1.txt"));
         EXPECT_FALSE(dir.Exists(kOutside + "/gone.txt"));
       }},
      {"dangling link of the data file's name", [](SimHost&) { Link(kOutside + "/gone.txt", "12211403.txt"); },
       "Path/File access error in Aufzeichnung",
       "12211403.txt is a symbolic link; Qelvo writes no file through a link",
       [](const ScratchDirectory& dir) {
         EXPECT_TRUE(IsLink("12211403.txt"));
         EXPECT_FALSE(dir.Exists(kOutside + "/gone.txt"));
       }},
      {"directory of the data file's name", [](SimHost&) { fs::create_directory("12211403.txt"); },
       "Path/File access error in Aufzeichnung", "12211403.txt is a directory, not a file",
       [](const ScratchDirectory& dir) {
         EXPECT_TRUE(fs::is_directory("12211403.txt"));
         EXPECT_FALSE(dir.Exists("12211403-1.txt"));
       }},
      {"no room for a new file", [](SimHost& runHost) { runHost.InjectFileFault(FileOperation::Open, ENOSPC); },
       "Disk full in Aufzeichnung", "Cannot create 12211403.txt: the disk is full",
       [](const ScratchDirectory& dir) { EXPECT_FALSE(dir.Exists("12211403.txt")); }},
      {"no room for the header", [](SimHost& runHost) { runHost.InjectFileFault(FileOperation::Write, ENOSPC, 20); },
       "Disk full in Aufzeichnung", "The disk is full; 12211403.txt ends with the last line written in full",
       [](const ScratchDirectory& dir) {
         EXPECT_TRUE(dir.Exists("12211403.txt"));
         EXPECT_EQ(dir.Read("12211403.txt"), "");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ScratchDirectory dir;
    fs::create_directory(kOutside);
    RunResult run = RecordSimulation(c.setUp);
    EXPECT_EQ(run.exitCode, 255);
    EXPECT_EQ(run.message,
              (std::vector<std::string>{c.failure, c.detail, "Hit any key to return to system"}));
    c.after(dir);
  }
}

// The disk fills up in the middle of a recording: the row that did not fit
// is taken back, so the file ends with whole rows only, and the run ends
// saying the disk is full.
TEST_F(FileFaults, DiskFullInTheMiddleOfARecordingKeepsWholeRows) {
  ScratchDirectory dir;
  RunResult run = RecordSimulation(
      nullptr, [](SimHost& runHost) { runHost.InjectFileFault(FileOperation::Write, ENOSPC, 5); }, 2.3);
  EXPECT_EQ(run.exitCode, 255);
  EXPECT_EQ(run.message, (std::vector<std::string>{"Disk full in Aufzeichnung",
                                                   "The disk is full; 12211403.txt ends with the last line written in full",
                                                   "Hit any key to return to system"}));
  std::string file = dir.Read("12211403.txt");
  ASSERT_GE(file.size(), 2u);
  EXPECT_EQ(file.substr(file.size() - 2), "\r\n") << file;
  std::vector<std::string> rows = DataRows(file);
  ASSERT_GE(rows.size(), 2u) << file;
  EXPECT_LE(rows.size(), 5u) << file;
  const std::regex wholeRow("[0-9]+\t-?[0-9]*\\.?[0-9]+(E[-+][0-9]+)?");
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_TRUE(std::regex_match(rows[i], wholeRow)) << rows[i];
    EXPECT_EQ(rows[i].substr(0, rows[i].find('\t')), std::to_string(i)) << rows[i];
  }
  EXPECT_EQ(file.find("; Minimalwert"), std::string::npos) << "no summary after the failure";
}

// The directory becomes read-only in the middle of a recording: the rows
// still go into the open data file, the final figures and the deletion
// offer come as usual, and what could not be written at the end (the
// picture) is one line above the offer; `j` then says what could not be
// deleted, and the program ends as it should.
TEST_F(FileFaults, ADirectoryMadeReadOnlyInTheRecordingStillEndsWithTheOffer) {
  ScratchDirectory dir;
  SimHost host;
  SetHost(&host);
  TypeParameters(host, {"1", "", "", "1", "", "Platte"});
  host.Keys("\r");       // simulation
  host.Keys("\r", 0.5);  // start
  host.Check(
      [](SimHost& h) {
        for (FileOperation operation : {FileOperation::Open, FileOperation::Rename, FileOperation::Delete})
          h.InjectFileFault(operation, EACCES);
      },
      10);
  std::vector<std::string> offer, afterAnswer;
  host.Keys("e", 56);  // leaves the final figures
  host.Check([&offer](SimHost& h) { offer = ScreenRows(h); }, 0.5);
  host.Keys("j", 0.5);
  host.Check([&afterAnswer](SimHost& h) { afterAnswer = ScreenRows(h); }, 0.2);
  int exitCode = -1;
  try {
    exitCode = host.Run(RunProgram);
  } catch (const SimScriptExhausted& exhausted) {
    FAIL() << "the run did not end:\n" << exhausted.screen;
  }
  EXPECT_EQ(exitCode, 0);
  ASSERT_GE(offer.size(), 6u);
  EXPECT_EQ(std::vector<std::string>(offer.begin() + 1, offer.begin() + 6),
            (std::vector<std::string>{" Bild konnte nicht geschrieben werden: 12211403.png",
                                      " Datendatei >>12211403.txt<< löschen ?", "", " [J]a / [N]ein", ""}));
  EXPECT_NE(std::find(afterAnswer.begin(), afterAnswer.end(), " Datei konnte nicht gelöscht werden: 12211403.txt"),
            afterAnswer.end());
  const std::string file = dir.Read("12211403.txt");
  EXPECT_EQ(DataRows(file).size(), 61u) << file;
  EXPECT_NE(file.find("; Mittelwert  "), std::string::npos) << file;
  EXPECT_FALSE(dir.Exists("bild0.exe"));
}

}  // namespace
