#include "support/tcp_meter.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <utility>

#include "support/patience.h"

namespace {

sockaddr_in Loopback(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// Finds the port the kernel chose for a bind to port 0; 0 means failure, which Listening() counts
// as not listening.
int PortOf(int fd) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return 0;
  return ntohs(address.sin_port);
}

// What the meter answers with its `count`-th reply.
std::string MetexReply(int count) {
  char reply[16];
  // The first reply reads "DC  0.001   V" and CR, 14 characters, which fit the buffer with their
  // terminator. The value climbs to 1.999 and starts again at 0.000 with reply 2000, so the width
  // stays the same.
  std::snprintf(reply, sizeof reply, "DC %6.3f   V\r", static_cast<double>(count % 2000) / 1000.0);
  return reply;
}

}  // namespace

int ClosedLoopbackPort() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_in address = Loopback(0);
  int port = 0;
  // The socket is bound but never listens; binding only serves to obtain a free port number.
  if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) port = PortOf(fd);
  close(fd);
  return port;
}

std::string LoopbackUrl(int port) { return "tcp://127.0.0.1:" + std::to_string(port); }

LoopbackListener::LoopbackListener(int backlog, int port) {
  fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int on = 1;
  // Has to be set before bind to have an effect on it.
  setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  const sockaddr_in address = Loopback(port);
  if (bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || listen(fd_, backlog) != 0) {
    close(fd_);
    // With fd_ at -1, Listening() is false and the destructor has nothing to close.
    fd_ = -1;
    return;
  }
  port_ = PortOf(fd_);
}

LoopbackListener::~LoopbackListener() {
  if (fd_ >= 0) close(fd_);
}

int LoopbackListener::Accept() {
  pollfd wait{fd_, POLLIN, 0};
  const auto deadline = Clock::now() + kPatience;
  while (Clock::now() < deadline) {
    // The caller owns the descriptor returned and has to close it.
    if (poll(&wait, 1, 100) > 0) return accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
  }
  return -1;
}

FullListener::FullListener() {
  if (!listener_.Listening()) return;
  filler_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_in address = Loopback(listener_.Port());
  // On the loopback the handshake is over when connect returns: the filler
  // is on the accept queue, which a backlog of 0 lets hold one.
  if (connect(filler_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    close(filler_);
    filler_ = -1;
  }
}

FullListener::~FullListener() {
  if (filler_ >= 0) close(filler_);
  if (accepted_ >= 0) close(accepted_);
}

void FullListener::MakeRoom() {
  // Only the first successful call accepts; the filler then stays open until destruction, so a
  // second call takes no other connection off the queue.
  if (accepted_ < 0) accepted_ = listener_.Accept();
}

std::string ReadUntilClosed(int fd) {
  std::string got;
  pollfd wait{fd, POLLIN, 0};
  const auto deadline = Clock::now() + kPatience;
  while (Clock::now() < deadline) {
    if (poll(&wait, 1, 100) <= 0) continue;
    char buffer[256];
    const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return got;
    got.append(buffer, static_cast<std::size_t>(n));
  }
  // The suffix makes a comparison with the expected text fail when the peer did not close in time.
  // The descriptor itself is left for the caller to close.
  return got + "(still open)";
}

TcpMetexMeter::TcpMetexMeter() {
  auto listener = std::make_unique<LoopbackListener>();
  if (!listener->Listening()) return;
  port_ = listener->Port();
  server_ = std::thread([this, first = listener.release()] {
    // The thread takes over ownership at once, because it later destroys and recreates the
    // listener as the meter leaves and returns.
    std::unique_ptr<LoopbackListener> listening(first);
    int connection = -1;
    int replies = 0;
    const auto hangUp = [&connection] {
      if (connection >= 0) close(connection);
      connection = -1;
    };
    while (!ending_) {
      // While the meter is away there is neither connection nor listener, so count stays 0 and the
      // poll below merely waits its 20 ms.
      if (away_ && listening) {
        hangUp();
        listening.reset();
      }
      // Uses the remembered port_, so a URL handed out earlier is valid again.
      if (!away_ && !listening) listening = std::make_unique<LoopbackListener>(8, port_);
      // exchange clears the flag as it reads it, so one request does not also close the connection
      // that follows.
      if (drop_.exchange(false)) hangUp();
      pollfd fds[2];
      nfds_t count = 0;
      // Either the connection or the listener is polled, not both: a second client waits in the
      // backlog until the first has gone.
      if (connection >= 0) fds[count++] = pollfd{connection, POLLIN, 0};
      else if (listening && listening->Listening()) fds[count++] = pollfd{listening->Handle(), POLLIN, 0};
      if (poll(fds, count, 20) <= 0) continue;
      if (connection < 0) {
        connection = accept4(listening->Handle(), nullptr, nullptr, SOCK_CLOEXEC);
        if (connection >= 0) ++connections_;
        continue;
      }
      char buffer[256];
      const ssize_t n = recv(connection, buffer, sizeof buffer, 0);
      if (n <= 0) {
        hangUp();
        continue;
      }
      for (ssize_t i = 0; i < n; ++i) {
        // Requests are counted by byte, not by packet: "DD" in one recv gets two replies, and
        // other bytes are skipped.
        if (buffer[i] != 'D') continue;
        const std::string reply = MetexReply(++replies);
        // MSG_NOSIGNAL turns a write to a closed peer into an error; otherwise SIGPIPE could end
        // the whole test process.
        send(connection, reply.data(), reply.size(), MSG_NOSIGNAL);
      }
    }
    hangUp();
  });
}

TcpMetexMeter::~TcpMetexMeter() {
  ending_ = true;
  if (server_.joinable()) server_.join();
}

void TcpMetexMeter::DropConnection() { drop_ = true; }

void TcpMetexMeter::Leave() { away_ = true; }

void TcpMetexMeter::Return() { away_ = false; }

TcpLineMeter::TcpLineMeter(std::function<std::string(const std::string& line)> answer) : answer_(std::move(answer)) {
  auto listener = std::make_unique<LoopbackListener>();
  if (!listener->Listening()) return;
  port_ = listener->Port();
  server_ = std::thread([this, listening = std::move(listener)] {
    int connection = -1;
    std::string line;
    while (!ending_) {
      pollfd fd{connection >= 0 ? connection : listening->Handle(), POLLIN, 0};
      if (poll(&fd, 1, 20) <= 0) continue;
      if (connection < 0) {
        connection = accept4(listening->Handle(), nullptr, nullptr, SOCK_CLOEXEC);
        // Drops the unfinished line of an earlier client so that it does not run into the first
        // line of the new one.
        line.clear();
        continue;
      }
      char buffer[256];
      const ssize_t n = recv(connection, buffer, sizeof buffer, 0);
      if (n <= 0) {
        close(connection);
        connection = -1;
        continue;
      }
      for (ssize_t i = 0; i < n; ++i) {
        // TCP may split or join lines, so characters are collected across recv calls until the LF.
        // A CR before it stays in the line.
        if (buffer[i] != '\n') {
          line += buffer[i];
          continue;
        }
        {
          // The line is recorded before its reply is sent, so a client that has its reply finds
          // the line in Heard(). The lock is released before answer_ runs; answer_ is called on
          // this thread, and anything it shares with the test needs its own protection.
          const std::lock_guard<std::mutex> lock(heardLock_);
          heard_.push_back(line);
        }
        const std::string reply = answer_(line);
        line.clear();
        // An empty answer sends nothing, as for a command that has no reply.
        if (!reply.empty()) send(connection, reply.data(), reply.size(), MSG_NOSIGNAL);
      }
    }
    if (connection >= 0) close(connection);
  });
}

TcpLineMeter::~TcpLineMeter() {
  ending_ = true;
  if (server_.joinable()) server_.join();
}

std::vector<std::string> TcpLineMeter::Heard() const {
  // Returns a copy made under the lock, since the server thread may be appending meanwhile.
  const std::lock_guard<std::mutex> lock(heardLock_);
  return heard_;
}

