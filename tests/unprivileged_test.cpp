// The real program run as an unprivileged user (nobody), as the users it is
// made for run it, in a directory it may not write: the recording ends with
// the failure that happened and its cause, not with a later one.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "support/own_environment.h"
#include "support/pty_session.h"
#include "support/scenario.h"

namespace {

TEST(Unprivileged, ADirectoryItMayNotWriteEndsWithPermissionDenied) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to become nobody";
  if (access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "setpriv (util-linux) is not installed";
  // The build may lie where nobody cannot reach it.
  const std::string probe = OwnEnvironmentCommand() + "/usr/bin/setpriv --reuid=nobody --regid=nogroup --clear-groups -- " +
                            QELVO_BINARY + " --version >/dev/null 2>&1";
  if (std::system(probe.c_str()) != 0) GTEST_SKIP() << "nobody cannot run " << QELVO_BINARY;
  ScratchDirectory dir;
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);  // nobody may enter and read, not write
  Session qelvo({}, dir.path(),
                {"/usr/bin/setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", "--"});
  ASSERT_TRUE(qelvo.AnswerParameters({"1\r", "\r", "\r", "1\r", "l", "Nobody\r"})) << qelvo.Tail();
  ASSERT_TRUE(qelvo.WaitFor("Typ wählen")) << qelvo.Tail();
  qelvo.Type("\r");
  ASSERT_TRUE(qelvo.WaitFor("Aufzeichnung starten")) << qelvo.Tail();
  qelvo.Type("\r");
  ASSERT_TRUE(qelvo.WaitFor("Permission denied in Aufzeichnung")) << qelvo.Tail();
  EXPECT_TRUE(qelvo.WaitFor("no permission")) << qelvo.Tail();
  ASSERT_TRUE(qelvo.WaitFor("Hit any key to return to system")) << qelvo.Tail();
  qelvo.Type(" ");
  EXPECT_EQ(qelvo.WaitExit(), 255) << qelvo.Tail();
  EXPECT_EQ(DataFileName(dir), "") << "nothing was written";
}

}  // namespace
