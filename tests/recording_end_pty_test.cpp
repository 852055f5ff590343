// The real program in a terminal, recording one minute from qelvo-meter on
// a pseudo-terminal; the meter falls silent near the end, so each reading
// waits for its timeout. The recording still has a row for every second
// from 0 to 60, its summary, and ends by itself with the final figures,
// of which it leaves a picture beside the data file.
#include <gtest/gtest.h>
#include <png.h>
#include <signal.h>

#include <fstream>
#include <string>
#include <vector>

#include "support/pty_session.h"
#include "support/scenario.h"

namespace {

int SecondsOf(const std::string& row) { return std::stoi(row.substr(0, row.find('\t'))); }

TEST(RecordingEndOnAPseudoTerminal, AMeterSilentBeforeTheEndStillGivesEveryRow) {
  ScratchDirectory dir;
  const std::string link = dir.path() + "/meter";
  Emulator meter({"--type", "metex", "--curve", "ramp", "--link", link, "--usr1", "silence"});
  ASSERT_FALSE(meter.path.empty());
  auto rows = [&] { return DataRows(dir.Read(DataFileName(dir))); };

  Session qelvo({"--com1", link}, dir.path());
  std::string missing;
  ASSERT_TRUE(qelvo.StartMetexRecording({"1\r", "\r", "4\r", "1\r", "l", "Bis zum Ende\r"}, &missing))
      << "not shown: " << missing << "\n" << qelvo.Tail();
  // The recording takes a minute of real time.
  ASSERT_TRUE(qelvo.WaitUntil([&] { return rows().size() >= 50; }, std::chrono::seconds(120))) << qelvo.Tail();
  ASSERT_EQ(kill(meter.child.pid, SIGUSR1), 0);

  ASSERT_TRUE(qelvo.WaitFor("Programm beenden")) << qelvo.Tail();
  qelvo.Type("e");
  ASSERT_TRUE(qelvo.WaitFor("löschen")) << qelvo.Tail();
  ASSERT_TRUE(qelvo.WaitFor("mit Bild >>")) << qelvo.Tail();
  qelvo.Type("n");
  ASSERT_EQ(qelvo.WaitExit(), 0) << qelvo.Tail();

  const std::string file = dir.Read(DataFileName(dir));
  const std::vector<std::string> all = DataRows(file);
  ASSERT_EQ(all.size(), 61u) << file;
  for (std::size_t i = 0; i < all.size(); ++i) {
    EXPECT_GE(SecondsOf(all[i]), static_cast<int>(i)) << all[i];
    if (i > 0) {
      EXPECT_GE(SecondsOf(all[i]), SecondsOf(all[i - 1])) << all[i];
    }
  }
  EXPECT_NE(file.find("; Mittelwert  "), std::string::npos) << file;

  const std::string name = DataFileName(dir), picture = name.substr(0, 8) + ".png";
  ASSERT_TRUE(dir.Exists(picture)) << "no picture beside " << name;
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  ASSERT_TRUE(png_image_begin_read_from_file(&image, (dir.path() + "/" + picture).c_str())) << image.message;
  EXPECT_EQ(image.width, 1280u);
  EXPECT_EQ(image.height, 960u);
  png_image_free(&image);
}

}  // namespace

namespace {

// Every answer given in a settings file, in the terminal: the screens pass
// by without a key and the recording starts; only the end is typed (e, the
// quit question's j, and e at the final figures); the deletion offer is
// answered by keep.
TEST(RecordingEndOnAPseudoTerminal, EveryAnswerGivenRecordsWithoutAKey) {
  ScratchDirectory dir;
  {
    std::ofstream settings(dir.path() + "/bench.conf");
    settings << "run-time = 10\ny-min = 0\ny-max = 20\ninterval = 1\ntime-base = run\n"
                "title = Im Terminal\nmeter = simulation\nstart = yes\nkeep = yes\n";
  }
  Session qelvo({"--display", "terminal", "--settings", "bench.conf"}, dir.path());
  auto rows = [&] { return WrittenRows(dir.Read(DataFileName(dir))); };
  ASSERT_TRUE(qelvo.WaitUntil([&] { return rows().size() >= 3; })) << qelvo.Tail();
  qelvo.Type("e");
  ASSERT_TRUE(qelvo.WaitFor("BEENDEN ?")) << qelvo.Tail();
  qelvo.Type("j");
  ASSERT_TRUE(qelvo.WaitFor("Programm beenden")) << qelvo.Tail();
  qelvo.Type("e");
  ASSERT_EQ(qelvo.WaitExit(), 0) << qelvo.Tail();
  const std::string file = dir.Read(DataFileName(dir));
  EXPECT_NE(file.find("\r\n; Im Terminal\r\n"), std::string::npos) << file;
  EXPECT_NE(file.find("; Mittelwert  "), std::string::npos) << file;
}

}  // namespace
