// The file steps at the end of a run: the picture of the final graph,
// adopting the screen capture and the offer to delete the data file (and
// the capture and the picture).
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "state/logger_state.h"
#include "pc/console.h"
#include "pc/files.h"
#include "pc/screen_picture.h"
#include "hosts/sim/sim_host.h"
#include "recording/recording.h"
#include "support/scenario.h"

namespace {

const std::string kCapture = "bild0.exe";
const std::string kData = "12211653.txt";
const std::string kAdopted = "12211653.exe";
const std::string kPicture = "12211653.png";

void Put(const std::string& name, const std::string& bytes) {
  CreateFileChannel(FileChannel::Brief, name);
  if (!bytes.empty()) WriteChannel(FileChannel::Brief, bytes);
  CloseChannel(FileChannel::Brief);
}

class EndOfRunTest : public ::testing::Test {
 protected:
  LoggerState logger;       // the records the procedures under test are given
  FileStepState fileSteps;
  EndOfRunTest() {
    SetHost(&host);
    StartUpValues(logger);
    SetScreenMode(ScreenMode::Graphics350);
  }
  ~EndOfRunTest() override {
    host.ClearFileFaults();
    CloseAllFiles();
  }

  // A finished recording, each one a run of its own: the data file still
  // open as channel 2, no other file made yet.
  void RecordingDone() {
    logger.files = RecordingFiles{};
    fileSteps = FileStepState{};
    logger.files.dataFileName = kData;
    CreateFileChannel(FileChannel::DataFile, kData);
    WriteChannel(FileChannel::DataFile, "; Mittelwert   1.5");
    fileSteps.dataFile = ChannelFileIdentity(FileChannel::DataFile);
  }

  std::string RowText(int row) const {
    std::string text = host.Row(row);
    return text.substr(0, text.find_last_not_of(' ') + 1);
  }

  void ExpectRowsFromRow2(const std::vector<std::string>& rows) const {
    for (std::size_t i = 0; i < rows.size(); ++i)
      EXPECT_EQ(RowText(static_cast<int>(i) + 2), rows[i]) << "row " << i + 2;
  }

  ScratchDirectory dir;
  SimHost host;
};

TEST_F(EndOfRunTest, NoCaptureLeavesNoProbeFile) {
  RecordingDone();
  // A directory that has become read-only: nothing is made, nothing fails.
  host.InjectFileFault(FileOperation::Open, EROFS);
  EXPECT_NO_THROW(AdoptScreenCapture(logger.files, fileSteps));
  EXPECT_FALSE(dir.Exists(kCapture));
  EXPECT_FALSE(dir.Exists(kAdopted));
  EXPECT_EQ(logger.files.screenshotAdopted, 0);
  EXPECT_EQ(fileSteps.captureNotice, "");
}

// A capture that cannot be read (a link in its place, a file the system
// refuses) is one line on the deletion screen; the link stays as it is.
TEST_F(EndOfRunTest, CaptureThatCannotBeReadIsOneLine) {
  struct Case {
    const char* label;
    void (*arrange)(SimHost& host);
  };
  const Case cases[] = {
      {"a link", [](SimHost&) { std::filesystem::create_symlink("elsewhere.exe", kCapture); }},
      {"a link to a file", [](SimHost&) {
         Put("elsewhere.exe", "other");
         std::filesystem::create_symlink("elsewhere.exe", kCapture);
       }},
      {"refused", [](SimHost& host) {
         Put(kCapture, "screen");
         host.InjectFileFault(FileOperation::Open, EACCES);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    RecordingDone();
    c.arrange(host);
    EXPECT_NO_THROW(AdoptScreenCapture(logger.files, fileSteps));
    host.ClearFileFaults();
    EXPECT_EQ(logger.files.screenshotAdopted, 0);
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(kCapture)));
    host.Keys("n");
    OfferFileDeletion(logger.files, fileSteps, logger.keyText);
    ExpectRowsFromRow2({" Grafikdatei konnte nicht gelesen werden: bild0.exe", " Datendatei >>12211653.txt<< löschen ?"});
    for (const std::string& name : {kData, kCapture, std::string("elsewhere.exe")}) std::filesystem::remove(name);
  }
}

// A name of this run's files that another program has given to a file of
// its own in the meantime keeps that file: `j` deletes only what this run
// made.
TEST_F(EndOfRunTest, DeletionTakesOnlyThisRunsFiles) {
  struct Case {
    const char* label;
    std::string replaced;
    bool deleted;  // this run's file deleted, the new one likely given its inode number
  };
  const Case cases[] = {{"data file", kData, false},
                        {"capture", kAdopted, false},
                        {"picture", kPicture, false},
                        {"data file deleted and made anew", kData, true},
                        {"picture deleted and made anew", kPicture, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    RecordingDone();
    Put(kCapture, "screen");
    SaveFinalPicture(logger.files, fileSteps);
    AdoptScreenCapture(logger.files, fileSteps);
    ASSERT_EQ(logger.files.screenshotAdopted, 1);
    if (c.deleted && fileSteps.dataFile.birthNanoseconds == 0) {
      // A file system without birth times tells a reused inode number by
      // nothing; there the row shows nothing.
      for (const std::string& name : {kData, kAdopted, kPicture}) std::filesystem::remove(name);
      continue;
    }
    // Another run's file under the name: this run's moved away, or gone.
    if (c.deleted)
      std::filesystem::remove(c.replaced);
    else
      std::filesystem::rename(c.replaced, "moved");
    Put(c.replaced, "another run's");
    host.Keys("j");
    OfferFileDeletion(logger.files, fileSteps, logger.keyText);
    EXPECT_EQ(dir.Read(c.replaced), "another run's");
    for (const std::string& name : {kData, kAdopted, kPicture}) {
      if (name == c.replaced) continue;
      EXPECT_FALSE(dir.Exists(name)) << name;
    }
    bool reported = false;
    for (int row = 1; row <= 25; ++row)
      reported = reported || RowText(row) == " Datei konnte nicht gelöscht werden: " + c.replaced;
    EXPECT_TRUE(reported);
    for (const std::string& name : {kData, kAdopted, kPicture, std::string("moved")}) std::filesystem::remove(name);
  }
}

TEST_F(EndOfRunTest, EmptyCaptureIsDeleted) {
  RecordingDone();
  Put(kCapture, "");
  AdoptScreenCapture(logger.files, fileSteps);
  EXPECT_FALSE(dir.Exists(kCapture));
  EXPECT_FALSE(dir.Exists(kAdopted));
  EXPECT_EQ(logger.files.screenshotAdopted, 0);
}

TEST_F(EndOfRunTest, CaptureTakesTheDataFileName) {
  RecordingDone();
  Put(kCapture, "screen");
  AdoptScreenCapture(logger.files, fileSteps);
  EXPECT_FALSE(dir.Exists(kCapture));
  EXPECT_EQ(dir.Read(kAdopted), "screen");
  EXPECT_EQ(logger.files.screenshotAdopted, 1);

  host.Keys("xn");  // other keys are ignored
  OfferFileDeletion(logger.files, fileSteps, logger.keyText);
  EXPECT_EQ(CurrentScreenMode(), ScreenMode::Text);
  EXPECT_EQ(RowText(1), "");
  EXPECT_EQ(RowText(2), " Datendatei >>12211653.txt<< und Grafikdatei >>12211653.exe<< löschen ?");
  EXPECT_EQ(RowText(3), "");
  EXPECT_EQ(RowText(4), " [J]a / [N]ein");
  EXPECT_EQ(RowText(5), "");
  EXPECT_EQ(logger.keyText, "n");
  EXPECT_EQ(dir.Read(kData), "; Mittelwert   1.5");
  EXPECT_TRUE(dir.Exists(kAdopted));
}

// The offer for every combination of files, and what each answer leaves;
// the rows from row 2 down.
TEST_F(EndOfRunTest, DeletionOfferAnswers) {
  struct Case {
    std::int16_t adopted;
    bool pictured;
    const char* key;
    bool deleted;
    std::vector<std::string> rows;
  };
  const std::string dataOnly = " Datendatei >>12211653.txt<< löschen ?";
  const std::string both = " Datendatei >>12211653.txt<< und Grafikdatei >>12211653.exe<< löschen ?";
  const std::string withPicture = " mit Bild >>12211653.png<<";
  const std::string answers = " [J]a / [N]ein";
  const std::string data = " Lösche: 12211653.txt", capture = " Lösche: 12211653.exe",
                    picture = " Lösche: 12211653.png";
  const Case cases[] = {
      {0, false, "N", false, {dataOnly, "", answers, ""}},
      {0, false, "n", false, {dataOnly, "", answers, ""}},
      {0, false, "j", true, {dataOnly, "", answers, "", data, ""}},
      {1, false, "N", false, {both, "", answers, ""}},
      {1, false, "J", true, {both, "", answers, "", data, capture, ""}},
      {0, true, "n", false, {dataOnly, withPicture, "", answers, ""}},
      {0, true, "J", true, {dataOnly, withPicture, "", answers, "", data, picture, ""}},
      {1, true, "j", true, {both, withPicture, "", answers, "", data, capture, picture, ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "adopted " << c.adopted << ", picture " << c.pictured << ", key " << c.key);
    RecordingDone();
    if (c.adopted) Put(kAdopted, "screen");
    fileSteps.capture = FileIdentityOf(kAdopted);
    if (c.pictured) SaveFinalPicture(logger.files, fileSteps);
    ASSERT_EQ(dir.Exists(kPicture), c.pictured);
    host.Keys(c.key);
    logger.files.screenshotAdopted = static_cast<std::int16_t>(c.adopted);
    OfferFileDeletion(logger.files, fileSteps, logger.keyText);
    ExpectRowsFromRow2(c.rows);
    EXPECT_FALSE(ChannelOpen(FileChannel::DataFile));
    EXPECT_EQ(dir.Exists(kData), !c.deleted);
    if (c.adopted) {
      EXPECT_EQ(dir.Exists(kAdopted), !c.deleted);
    }
    if (c.pictured) {
      EXPECT_EQ(dir.Exists(kPicture), !c.deleted);
    }
    for (const std::string& name : {kData, kAdopted, kPicture}) std::filesystem::remove(name);
  }
}

TEST_F(EndOfRunTest, PictureIsWrittenBesideTheDataFile) {
  RecordingDone();
  SaveFinalPicture(logger.files, fileSteps);
  EXPECT_EQ(logger.files.pictureFileName, kPicture);
  EXPECT_EQ(dir.Read(kPicture).substr(0, 8), "\x89PNG\r\n\x1a\n");
  EXPECT_EQ(dir.Read(kData), "; Mittelwert   1.5");
  EXPECT_TRUE(ChannelOpen(FileChannel::DataFile));
}

// Called again when the final figures are left, SaveFinalPicture writes
// the picture anew only when the screen no longer shows the one written
// (what the screen shows counts, not whether anything was drawn), and then
// in its place, never in place of another program's file; a failure is
// the notice, whichever call met it.
TEST_F(EndOfRunTest, PictureIsWrittenAgainOnlyWhenTheScreenShowsAnother) {
  enum class Meanwhile { Kept, Deleted, Replaced };  // the file under the picture's name
  struct Case {
    const char* label;
    bool firstFails;                 // the disk full when the figures are shown
    std::vector<const char*> drawn;  // printed in turn at row 1 in between
    Meanwhile meanwhile;
    bool secondFails;  // the disk full when they are left
    bool pictured;     // this run's picture there in the end, and named
    bool rewritten;
  };
  const Case cases[] = {
      {"nothing drawn", false, {}, Meanwhile::Kept, true, true, false},
      {"drawn over and drawn back", false, {"Neu", "   "}, Meanwhile::Kept, true, true, false},
      {"drawn", false, {"Neu"}, Meanwhile::Kept, false, true, true},
      {"drawn, the disk full", false, {"Neu"}, Meanwhile::Kept, true, false, true},
      {"drawn, the picture deleted", false, {"Neu"}, Meanwhile::Deleted, false, true, true},
      {"drawn, another program's file under the name", false, {"Neu"}, Meanwhile::Replaced, false, false, false},
      {"the first failed, the disk free again", true, {}, Meanwhile::Kept, false, true, true},
      {"the first failed, the disk still full", true, {}, Meanwhile::Kept, true, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    SetScreenMode(ScreenMode::Graphics350);
    RecordingDone();
    const auto diskFull = [&](bool full) {
      host.ClearFileFaults();
      if (full) host.InjectFileFault(FileOperation::Write, ENOSPC);
    };
    diskFull(c.firstFails);
    SaveFinalPicture(logger.files, fileSteps);
    const std::string first = dir.Read(kPicture);
    for (const char* text : c.drawn) {
      SetCursor(1, 1);
      PrintText(text);
    }
    if (c.meanwhile == Meanwhile::Deleted) std::filesystem::remove(kPicture);
    if (c.meanwhile == Meanwhile::Replaced) {
      std::filesystem::rename(kPicture, "moved");  // kept, so its file is not made anew under the name
      Put(kPicture, "another run's");
    }
    diskFull(c.secondFails);
    SaveFinalPicture(logger.files, fileSteps);
    host.ClearFileFaults();

    if (c.meanwhile == Meanwhile::Replaced) {
      EXPECT_EQ(dir.Read(kPicture), "another run's");
    } else {
      EXPECT_EQ(dir.Exists(kPicture), c.pictured);
    }
    EXPECT_EQ(logger.files.pictureFileName, c.pictured ? kPicture : "");
    EXPECT_EQ(fileSteps.pictureNotice, c.pictured ? "" : " Bild konnte nicht geschrieben werden: 12211653.png");
    if (c.pictured) {
      const std::string picture = dir.Read(kPicture);
      EXPECT_TRUE(picture == ScreenPicture()) << "not the screen as it is now";
      EXPECT_EQ(picture != first, c.rewritten);
    }
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
      EXPECT_EQ(entry.path().filename().string().find(".part"), std::string::npos) << entry.path();
    CloseChannel(FileChannel::DataFile);
    for (const std::string& name : {kData, kPicture, std::string("moved")}) std::filesystem::remove(name);
  }
}

// A picture that cannot be written is one line on the deletion screen;
// the capture is still adopted, and the offer is that for the other files.
TEST_F(EndOfRunTest, PictureThatCannotBeWrittenIsReportedInOneLine) {
  struct Case {
    const char* label;
    void (*arrange)(SimHost& host);
    bool capture;
    std::vector<std::string> rows;
  };
  const std::string notice = " Bild konnte nicht geschrieben werden: 12211653.png";
  const Case cases[] = {
      {"disk full", [](SimHost& host) { host.InjectFileFault(FileOperation::Write, ENOSPC, 100); }, false,
       {notice, " Datendatei >>12211653.txt<< löschen ?", "", " [J]a / [N]ein"}},
      {"name held by a directory", [](SimHost&) { std::filesystem::create_directory(kPicture); }, true,
       {notice, " Datendatei >>12211653.txt<< und Grafikdatei >>12211653.exe<< löschen ?", "", " [J]a / [N]ein"}},
      {"capture name taken too",
       [](SimHost&) {
         std::filesystem::create_directory(kPicture);
         Put(kAdopted, "earlier");
       },
       true,
       {notice, " Grafikdatei konnte nicht umbenannt werden: 12211653.exe", " Datendatei >>12211653.txt<< löschen ?",
        "", " [J]a / [N]ein"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    RecordingDone();
    c.arrange(host);
    if (c.capture) Put(kCapture, "screen");
    EXPECT_NO_THROW(SaveFinalPicture(logger.files, fileSteps));
    host.ClearFileFaults();
    EXPECT_NO_THROW(AdoptScreenCapture(logger.files, fileSteps));
    EXPECT_EQ(logger.files.pictureFileName, "");

    host.Keys("n");
    OfferFileDeletion(logger.files, fileSteps, logger.keyText);
    ExpectRowsFromRow2(c.rows);
    EXPECT_EQ(dir.Read(kData), "; Mittelwert   1.5");
    EXPECT_FALSE(std::filesystem::is_regular_file(kPicture));
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
      EXPECT_EQ(entry.path().filename().string().find(".part"), std::string::npos) << entry.path();
    for (const std::string& name : {kData, kAdopted, kPicture, kCapture}) std::filesystem::remove(name);
  }
}

TEST_F(EndOfRunTest, NoDataFileNoPictureNoQuestion) {
  host.Keys("j");
  SaveFinalPicture(logger.files, fileSteps);
  EXPECT_EQ(logger.files.pictureFileName, "");
  EXPECT_TRUE(std::filesystem::is_empty(dir.path())) << "a picture of no recording";
  logger.files.screenshotAdopted = 0;
  OfferFileDeletion(logger.files, fileSteps, logger.keyText);
  EXPECT_EQ(CurrentScreenMode(), ScreenMode::Text);
  for (int row = 1; row <= 25; ++row) EXPECT_EQ(RowText(row), "") << "row " << row;
  EXPECT_TRUE(host.KeyWaiting()) << "no key was taken";
}

TEST_F(EndOfRunTest, CaptureNameTakenKeepsEverythingAndSaysSo) {
  RecordingDone();
  Put(kAdopted, "earlier");
  Put(kCapture, "screen");
  EXPECT_NO_THROW(AdoptScreenCapture(logger.files, fileSteps));
  EXPECT_EQ(logger.files.screenshotAdopted, 0);
  EXPECT_EQ(dir.Read(kCapture), "screen");
  EXPECT_EQ(dir.Read(kAdopted), "earlier");

  host.Keys("n");
  OfferFileDeletion(logger.files, fileSteps, logger.keyText);
  EXPECT_EQ(RowText(2), " Grafikdatei konnte nicht umbenannt werden: 12211653.exe");
  EXPECT_EQ(RowText(3), " Datendatei >>12211653.txt<< löschen ?");
  EXPECT_EQ(RowText(5), " [J]a / [N]ein");
  EXPECT_EQ(dir.Read(kData), "; Mittelwert   1.5");
}

TEST_F(EndOfRunTest, FailedDeletionIsReported) {
  // A directory of the data file's name cannot be deleted as a file.
  logger.files.dataFileName = kData;
  std::filesystem::create_directory(kData);
  host.Keys("J");
  logger.files.screenshotAdopted = 0;
  EXPECT_NO_THROW(OfferFileDeletion(logger.files, fileSteps, logger.keyText));
  EXPECT_EQ(RowText(6), " Lösche: 12211653.txt");
  EXPECT_EQ(RowText(7), " Datei konnte nicht gelöscht werden: 12211653.txt");
  EXPECT_TRUE(dir.Exists(kData));
}

}  // namespace
