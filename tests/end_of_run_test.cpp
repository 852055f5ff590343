// The file steps at the end of a run: adopting the screen capture and the
// offer to delete the data file (and the capture).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "state/logger_state.h"
#include "pc/console.h"
#include "pc/files.h"
#include "hosts/sim/sim_host.h"
#include "recording/recording.h"
#include "support/scenario.h"

namespace {

const std::string kCapture = "bild0.exe";
const std::string kData = "12211653.txt";
const std::string kAdopted = "12211653.exe";

void Put(const std::string& name, const std::string& bytes) {
  CreateFileChannel(FileChannel::Brief, name);
  if (!bytes.empty()) WriteChannel(FileChannel::Brief, bytes);
  CloseChannel(FileChannel::Brief);
}

class EndOfRunTest : public ::testing::Test {
 protected:
  EndOfRunTest() {
    SetHost(&host);
    StartUpValues();
    SetScreenMode(ScreenMode::Graphics350);
  }
  ~EndOfRunTest() override { CloseAllFiles(); }

  // A finished recording: the data file still open as channel 2.
  void RecordingDone() {
    logger.files.dataFileName = kData;
    CreateFileChannel(FileChannel::DataFile, kData);
    WriteChannel(FileChannel::DataFile, "; Mittelwert   1.5");
  }

  std::string RowText(int row) const {
    std::string text = host.Row(row);
    return text.substr(0, text.find_last_not_of(' ') + 1);
  }

  ScratchDirectory dir;
  SimHost host;
};

TEST_F(EndOfRunTest, NoCaptureLeavesNoProbeFile) {
  RecordingDone();
  AdoptScreenCapture(logger.files);
  EXPECT_FALSE(dir.Exists(kCapture));
  EXPECT_FALSE(dir.Exists(kAdopted));
  EXPECT_EQ(logger.files.screenshotAdopted, 0);
}

TEST_F(EndOfRunTest, EmptyCaptureIsDeleted) {
  RecordingDone();
  Put(kCapture, "");
  AdoptScreenCapture(logger.files);
  EXPECT_FALSE(dir.Exists(kCapture));
  EXPECT_FALSE(dir.Exists(kAdopted));
  EXPECT_EQ(logger.files.screenshotAdopted, 0);
}

TEST_F(EndOfRunTest, CaptureTakesTheDataFileName) {
  RecordingDone();
  Put(kCapture, "screen");
  AdoptScreenCapture(logger.files);
  EXPECT_FALSE(dir.Exists(kCapture));
  EXPECT_EQ(dir.Read(kAdopted), "screen");
  EXPECT_EQ(logger.files.screenshotAdopted, 1);

  host.Keys("xn");  // other keys are ignored
  OfferFileDeletion(logger.files);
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

TEST_F(EndOfRunTest, DeletionOfferAnswers) {
  struct Case {
    std::int16_t adopted;
    const char* key;
    bool deleted;
    std::string question, row6, row7;
  };
  const std::string dataOnly = " Datendatei >>12211653.txt<< löschen ?";
  const std::string both = " Datendatei >>12211653.txt<< und Grafikdatei >>12211653.exe<< löschen ?";
  const Case cases[] = {
      {0, "N", false, dataOnly, "", ""},
      {0, "n", false, dataOnly, "", ""},
      {0, "j", true, dataOnly, " Lösche: 12211653.txt", ""},
      {1, "N", false, both, "", ""},
      {1, "J", true, both, " Lösche: 12211653.txt", " Lösche: 12211653.exe"},
  };
  for (const Case& c : cases) {
    RecordingDone();
    if (c.adopted) Put(kAdopted, "screen");
    host.Keys(c.key);
    logger.files.screenshotAdopted = static_cast<std::int16_t>(c.adopted);
    OfferFileDeletion(logger.files);
    SCOPED_TRACE(::testing::Message() << "adopted " << c.adopted << ", key " << c.key);
    EXPECT_EQ(RowText(2), c.question);
    EXPECT_EQ(RowText(6), c.row6);
    EXPECT_EQ(RowText(7), c.row7);
    EXPECT_FALSE(ChannelOpen(FileChannel::DataFile));
    EXPECT_EQ(dir.Exists(kData), !c.deleted);
    if (c.adopted) {
      EXPECT_EQ(dir.Exists(kAdopted), !c.deleted);
    }
    std::filesystem::remove(kData);
    std::filesystem::remove(kAdopted);
  }
}

TEST_F(EndOfRunTest, NoDataFileNoQuestion) {
  host.Keys("j");
  logger.files.screenshotAdopted = 0;
  OfferFileDeletion(logger.files);
  EXPECT_EQ(CurrentScreenMode(), ScreenMode::Text);
  for (int row = 1; row <= 25; ++row) EXPECT_EQ(RowText(row), "") << "row " << row;
  EXPECT_TRUE(host.KeyWaiting()) << "no key was taken";
}

TEST_F(EndOfRunTest, CaptureNameTakenKeepsEverythingAndSaysSo) {
  RecordingDone();
  Put(kAdopted, "earlier");
  Put(kCapture, "screen");
  EXPECT_NO_THROW(AdoptScreenCapture(logger.files));
  EXPECT_EQ(logger.files.screenshotAdopted, 0);
  EXPECT_EQ(dir.Read(kCapture), "screen");
  EXPECT_EQ(dir.Read(kAdopted), "earlier");

  host.Keys("n");
  OfferFileDeletion(logger.files);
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
  EXPECT_NO_THROW(OfferFileDeletion(logger.files));
  EXPECT_EQ(RowText(6), " Lösche: 12211653.txt");
  EXPECT_EQ(RowText(7), " Datei konnte nicht gelöscht werden: 12211653.txt");
  EXPECT_TRUE(dir.Exists(kData));
}

}  // namespace
