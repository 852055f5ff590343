#include "support/pty_pair.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "support/patience.h"

PtyPair::PtyPair() {
  char name[256];
  if (openpty(&master, &slave, name, nullptr, nullptr) != 0) ADD_FAILURE() << "openpty: " << std::strerror(errno);
  path = name;
  fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
}

PtyPair::~PtyPair() {
  if (master >= 0) close(master);
  if (slave >= 0) close(slave);
}

std::string PtyPair::ReadMaster(std::size_t count) {
  std::string out;
  const auto deadline = Clock::now() + kPatience;
  while (out.size() < count && Clock::now() < deadline) {
    pollfd p{master, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    char buffer[256];
    const ssize_t got = read(master, buffer, sizeof buffer);
    if (got > 0) out.append(buffer, static_cast<std::size_t>(got));
  }
  return out;
}

termios PtyPair::SlaveLine() const {
  termios line{};
  tcgetattr(slave, &line);
  return line;
}
