// A USB-HID cable's stand-in as the meter emulator makes one: a
// SOCK_SEQPACKET socket listening at a path that says its identity
// ("hid-standin 1a86:e008 A1B2") to each connection it accepts; and the
// messages a connection carries.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/patience.h"

using Message = std::vector<std::uint8_t>;

inline Message MessageOf(char kind, const std::vector<std::uint8_t>& report) {
  Message message{static_cast<std::uint8_t>(kind)};
  message.insert(message.end(), report.begin(), report.end());
  return message;
}

inline void SendMessage(int fd, const Message& message) {
  send(fd, message.data(), message.size(), MSG_NOSIGNAL);
}

// The messages waiting on a connection, in order.
inline std::vector<Message> WaitingMessages(int fd) {
  std::vector<Message> messages;
  std::uint8_t buffer[4096];
  for (ssize_t got; (got = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT)) > 0;)
    messages.emplace_back(buffer, buffer + got);
  return messages;
}

class StandInListener {
 public:
  StandInListener(const std::string& path, std::string identity) : identity_(std::move(identity)) {
    listening_ = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    bound_ = bind(listening_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
             listen(listening_, 4) == 0;
  }
  ~StandInListener() {
    StopAccepting();
    for (int fd : fresh_) close(fd);
    for (int fd : connections_) close(fd);
    if (listening_ >= 0) close(listening_);
  }
  StandInListener(const StandInListener&) = delete;
  StandInListener& operator=(const StandInListener&) = delete;

  bool Bound() const { return bound_; }

  // Accepts the connections that come from now on in the background, and
  // says the identity to each, until the connection is asked for. (The
  // program asks a stand-in who it is over a connection of its own before
  // it opens one to keep.)
  void AcceptNext() {
    StopAccepting();
    stop_ = false;
    accepting_ = std::thread([this] {
      while (!stop_) {
        pollfd wait{listening_, POLLIN, 0};
        if (poll(&wait, 1, 10) != 1) continue;
        const int fd = accept4(listening_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        send(fd, identity_.data(), identity_.size(), MSG_NOSIGNAL);
        const std::lock_guard<std::mutex> hold(lock_);
        fresh_.push_back(fd);
      }
    });
  }

  // The connection accepted last that its program keeps, once one has come
  // since AcceptNext (waited for); the ones it has closed again are let go.
  // -1 when none.
  int Connection() {
    if (accepting_.joinable()) {
      const auto deadline = Clock::now() + kPatience;
      while (Clock::now() < deadline && Accepted() == 0) usleep(1000);
      StopAccepting();
      for (int fd : fresh_) {
        pollfd peer{fd, POLLRDHUP, 0};
        if (poll(&peer, 1, 0) == 1 && (peer.revents & (POLLHUP | POLLRDHUP)) != 0) close(fd);
        else connections_.push_back(fd);
      }
      fresh_.clear();
    }
    return connections_.empty() ? -1 : connections_.back();
  }

  // How many connections have been accepted since AcceptNext.
  std::size_t Accepted() {
    const std::lock_guard<std::mutex> hold(lock_);
    return fresh_.size();
  }

  // The cable pulled out: the last connection closed.
  void HangUp() {
    if (connections_.empty()) return;
    close(connections_.back());
    connections_.pop_back();
  }

  // The stand-in gone, its socket file left behind.
  void StopListening() {
    StopAccepting();
    close(listening_);
    listening_ = -1;
  }

 private:
  void StopAccepting() {
    stop_ = true;
    if (accepting_.joinable()) accepting_.join();
  }

  std::string identity_;
  int listening_ = -1;
  bool bound_ = false;
  std::thread accepting_;
  std::atomic<bool> stop_{true};
  std::mutex lock_;
  std::vector<int> fresh_;  // accepted since AcceptNext, under lock_
  std::vector<int> connections_;
};
