// Writing whole through descriptors that make the writer wait: a full pipe,
// blocking or not, with a signal arriving while the writer waits; and giving
// up on a terminal that is gone or a descriptor that never takes more.
#include "linux/fd_io.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "support/patience.h"

namespace {

std::atomic<int> signalsHandled{0};

extern "C" void OnSignal(int) { signalsHandled.fetch_add(1); }

// A signal handler for SIGUSR1 that lets an interrupted call fail with
// EINTR (no SA_RESTART), for the life of the object.
class InterruptingSignal {
 public:
  InterruptingSignal() {
    struct sigaction action {};
    sigemptyset(&action.sa_mask);
    action.sa_handler = OnSignal;
    ::sigaction(SIGUSR1, &action, &previous_);
  }
  ~InterruptingSignal() { ::sigaction(SIGUSR1, &previous_, nullptr); }
  InterruptingSignal(const InterruptingSignal&) = delete;
  InterruptingSignal& operator=(const InterruptingSignal&) = delete;

 private:
  struct sigaction previous_ {};
};

// Whether a thread of this process sleeps in the kernel (state S).
bool Sleeping(pid_t thread) {
  std::ifstream in("/proc/self/task/" + std::to_string(thread) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::size_t name = stat.rfind(')');
  return name != std::string::npos && name + 2 < stat.size() && stat[name + 2] == 'S';
}

struct Pipe {
  int read = -1, write = -1;
  Pipe() {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    read = fds[0];
    write = fds[1];
  }
  ~Pipe() {
    if (read >= 0) ::close(read);
    if (write >= 0) ::close(write);
  }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;

  // Makes the pipe as small as it gets and fills it; returns what it holds.
  std::string Fill() {
    ::fcntl(write, F_SETPIPE_SZ, 4096);
    const int flags = ::fcntl(write, F_GETFL);
    ::fcntl(write, F_SETFL, flags | O_NONBLOCK);
    std::string held;
    for (char byte = 'a'; ::write(write, &byte, 1) == 1; byte = static_cast<char>(byte == 'z' ? 'a' : byte + 1))
      held += byte;
    ::fcntl(write, F_SETFL, flags);
    return held;
  }
};

TEST(WriteAllTest, EverythingArrivesThroughAFullPipe) {
  const struct {
    const char* name;
    bool nonBlocking;
    bool interrupted;  // a signal arrives while the writer waits
  } cases[] = {
      {"blocking", false, false},
      {"blocking, interrupted", false, true},
      {"non-blocking", true, false},
      {"non-blocking, interrupted", true, true},
  };
  std::string data(256 * 1024, '\0');
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 % 251);
  InterruptingSignal signal;
  for (const auto& c : cases) {
    Pipe pipe;
    const std::string expected = pipe.Fill() + data;
    if (c.nonBlocking) ::fcntl(pipe.write, F_SETFL, ::fcntl(pipe.write, F_GETFL) | O_NONBLOCK);
    const pid_t writer = ::gettid();
    const pthread_t writerThread = ::pthread_self();
    std::string received;
    std::thread reader([&] {
      // The writer meets the full pipe at once: it waits in the kernel,
      // in write or for room. The signal is handled before any room is
      // made, so the call it cuts short fails rather than goes on.
      if (Eventually([&] { return Sleeping(writer); }) && c.interrupted) {
        const int handled = signalsHandled.load();
        ::pthread_kill(writerThread, SIGUSR1);
        Eventually([&] { return signalsHandled.load() > handled; });
      }
      char buffer[4096];
      for (ssize_t n; (n = ::read(pipe.read, buffer, sizeof buffer)) > 0;) received.append(buffer, static_cast<std::size_t>(n));
    });
    EXPECT_TRUE(WriteAll(pipe.write, data)) << c.name;
    ::close(pipe.write);
    pipe.write = -1;
    reader.join();
    EXPECT_EQ(received.size(), expected.size()) << c.name;
    EXPECT_TRUE(received == expected) << c.name;
  }
}

TEST(WriteAllTest, GivesUpOnATerminalThatIsGone) {
  int master = -1, slave = -1;
  ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  ::close(master);
  EXPECT_FALSE(WriteAll(slave, "last words\n"));
  ::close(slave);
}

TEST(WriteAllTest, GivesUpOnANonBlockingDescriptorThatStaysFull) {
  Pipe pipe;
  pipe.Fill();
  ::fcntl(pipe.write, F_SETFL, ::fcntl(pipe.write, F_GETFL) | O_NONBLOCK);
  EXPECT_FALSE(WriteAll(pipe.write, "more"));
}

}  // namespace
