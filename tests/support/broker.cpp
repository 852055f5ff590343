#include "support/broker.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>

#include "support/patience.h"

extern char** environ;

namespace {

pid_t Spawn(const std::vector<std::string>& args, int stdoutFd) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (stdoutFd >= 0) posix_spawn_file_actions_adddup2(&actions, stdoutFd, 1);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> argv;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

void End(pid_t& pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  int status = 0;
  const auto deadline = Clock::now() + kPatience;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (Clock::now() >= deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      break;
    }
    usleep(1000);
  }
  pid = -1;
}

int FreePort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  close(fd);
  return ntohs(address.sin_port);
}

bool Accepts(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return ok;
}

bool Installed(const char* program) {
  for (const char* dir : {"/usr/sbin/", "/usr/bin/", "/sbin/", "/bin/"})
    if (access((std::string(dir) + program).c_str(), X_OK) == 0) return true;
  return false;
}

}  // namespace

bool BrokerInstalled() { return Installed("mosquitto") && Installed("mosquitto_sub"); }

Broker::Broker(Settings settings) : settings_(std::move(settings)) {
  char pattern[] = "/tmp/qelvo-broker-XXXXXX";
  directory_ = mkdtemp(pattern);
  port_ = FreePort();
  std::ofstream conf(directory_ + "/mosquitto.conf");
  conf << "listener " << port_ << " 127.0.0.1\n";
  // Started as root the broker would change to its own user, who may not
  // read this directory.
  if (geteuid() == 0) conf << "user root\n";
  if (settings_.persistence) conf << "persistence true\npersistence_location " << directory_ << "/\nautosave_interval 1\n";
  if (!settings_.passwordUser.empty()) {
    std::ofstream(directory_ + "/passwords") << settings_.passwordUser << ":" << settings_.passwordText << "\n";
    const std::string hash = "mosquitto_passwd -U " + directory_ + "/passwords >/dev/null 2>&1";
    if (std::system(hash.c_str()) != 0) return;
    conf << "allow_anonymous false\npassword_file " << directory_ << "/passwords\n";
  } else {
    conf << "allow_anonymous true\n";
  }
}

Broker::~Broker() {
  Stop();
  std::error_code error;
  std::filesystem::remove_all(directory_, error);
}

bool Broker::Start() {
  if (pid_ > 0) return true;
  pid_ = Spawn({"mosquitto", "-c", directory_ + "/mosquitto.conf"}, -1);
  if (pid_ <= 0) return false;
  return Eventually([&] { return Accepts(port_); });
}

void Broker::Stop() { End(pid_); }

std::string Broker::Url(const std::string& prefix) const {
  return "mqtt://127.0.0.1:" + std::to_string(port_) + "/" + prefix;
}

Subscriber::Subscriber(int port, const std::string& topicFilter, const std::string& clientId) {
  int pipes[2];
  if (pipe(pipes) != 0) return;
  std::vector<std::string> args = {"mosquitto_sub", "-h", "127.0.0.1", "-p", std::to_string(port), "-t", topicFilter,
                                   "-v", "-q", "1"};
  if (!clientId.empty()) args.insert(args.end(), {"-c", "-i", clientId});
  pid_ = Spawn(args, pipes[1]);
  close(pipes[1]);
  out_ = pipes[0];
  reader_ = std::thread([this] { Read(); });
}

Subscriber::~Subscriber() {
  Stop();
  if (reader_.joinable()) reader_.join();
  if (out_ >= 0) close(out_);
}

void Subscriber::Stop() { End(pid_); }

void Subscriber::Read() {
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(out_, buffer, sizeof buffer);
    if (n <= 0) return;
    std::lock_guard<std::mutex> lock(mutex_);
    text_.append(buffer, static_cast<std::size_t>(n));
  }
}

std::vector<std::string> Subscriber::Lines() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::string> lines;
  std::size_t at = 0;
  for (std::size_t end; (end = text_.find('\n', at)) != std::string::npos; at = end + 1)
    lines.push_back(text_.substr(at, end - at));
  return lines;
}

std::vector<std::string> Subscriber::Payloads(const std::string& topic) {
  std::vector<std::string> payloads;
  for (const std::string& line : Lines())
    if (line.compare(0, topic.size() + 1, topic + " ") == 0) payloads.push_back(line.substr(topic.size() + 1));
  return payloads;
}

bool Subscriber::WaitForLines(std::size_t count, const std::string& topic) {
  return Eventually([&] { return (topic.empty() ? Lines().size() : Payloads(topic).size()) >= count; });
}

struct SilentBroker::Client {
  int fd = -1;
  std::string in;
  std::vector<std::uint16_t> unacknowledged;  // message ids of QoS 1 messages
};

SilentBroker::SilentBroker() {
  listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(listener_, 8) != 0 || getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
      pipe2(wake_, O_CLOEXEC) != 0) {
    if (listener_ >= 0) close(listener_);
    listener_ = -1;
    return;
  }
  port_ = ntohs(address.sin_port);
  server_ = std::thread([this] { Serve(); });
}

SilentBroker::~SilentBroker() {
  if (wake_[1] >= 0) {
    [[maybe_unused]] const ssize_t told = write(wake_[1], "x", 1);
  }
  if (server_.joinable()) server_.join();
  for (int fd : {listener_, wake_[0], wake_[1]})
    if (fd >= 0) close(fd);
}

std::string SilentBroker::Url(const std::string& prefix) const {
  return "mqtt://127.0.0.1:" + std::to_string(port_) + "/" + prefix;
}

void SilentBroker::Acknowledge() {
  std::lock_guard<std::mutex> lock(mutex_);
  acknowledge_ = true;
}

std::vector<std::string> SilentBroker::Payloads(const std::string& topic) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::string> payloads;
  for (const auto& [name, payload] : published_)
    if (name == topic) payloads.push_back(payload);
  return payloads;
}

void SilentBroker::Send(int fd, const std::string& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return;
    sent += static_cast<std::size_t>(n);
  }
}

// Takes the whole packets `client` has sent; false when it has gone.
bool SilentBroker::Handle(Client& client) {
  for (;;) {
    // The fixed header: the type and flags, then the remaining length in
    // up to four bytes of seven bits.
    std::size_t length = 0, at = 1;
    bool whole = false;
    for (int shift = 0; at < client.in.size() && at <= 4; shift += 7) {
      const auto byte = static_cast<unsigned char>(client.in[at++]);
      length |= static_cast<std::size_t>(byte & 0x7F) << shift;
      if ((byte & 0x80) == 0) {
        whole = true;
        break;
      }
    }
    if (!whole || client.in.size() < at + length) return true;
    const auto first = static_cast<unsigned char>(client.in[0]);
    const std::string body = client.in.substr(at, length);
    client.in.erase(0, at + length);
    switch (first >> 4) {
      case 1:  // CONNECT: accepted
        Send(client.fd, std::string("\x20\x02\x00\x00", 4));
        break;
      case 3: {  // PUBLISH
        if (body.size() < 2) return false;
        const std::size_t topicLength =
            static_cast<std::size_t>(static_cast<unsigned char>(body[0])) << 8 | static_cast<unsigned char>(body[1]);
        std::size_t payloadAt = 2 + topicLength;
        const int qos = (first >> 1) & 3;
        std::lock_guard<std::mutex> lock(mutex_);
        if (qos > 0 && body.size() >= payloadAt + 2) {
          client.unacknowledged.push_back(static_cast<std::uint16_t>(
              static_cast<unsigned char>(body[payloadAt]) << 8 | static_cast<unsigned char>(body[payloadAt + 1])));
          payloadAt += 2;
        }
        published_.emplace_back(body.substr(2, topicLength), payloadAt <= body.size() ? body.substr(payloadAt) : "");
        break;
      }
      case 12:  // PINGREQ
        Send(client.fd, std::string("\xD0\x00", 2));
        break;
      case 14:  // DISCONNECT
        return false;
      default:
        break;
    }
  }
}

void SilentBroker::Serve() {
  std::vector<std::unique_ptr<Client>> clients;
  for (;;) {
    std::vector<pollfd> fds = {{wake_[0], POLLIN, 0}, {listener_, POLLIN, 0}};
    for (const auto& client : clients) fds.push_back({client->fd, POLLIN, 0});
    // Wakes now and then to acknowledge what waits once that is asked for.
    if (poll(fds.data(), fds.size(), 10) < 0 && errno != EINTR) break;
    if (fds[0].revents != 0) break;
    if (fds[1].revents & POLLIN) {
      const int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd >= 0) clients.push_back(std::make_unique<Client>(Client{fd, {}, {}}));
    }
    for (std::size_t i = 0; i < clients.size(); ++i) {
      Client& client = *clients[i];
      bool open = true;
      if (i + 2 < fds.size() && (fds[i + 2].revents & (POLLIN | POLLHUP | POLLERR))) {
        char buffer[65536];
        const ssize_t n = read(client.fd, buffer, sizeof buffer);
        if (n > 0) {
          client.in.append(buffer, static_cast<std::size_t>(n));
          open = Handle(client);
        } else {
          open = false;
        }
      }
      std::vector<std::uint16_t> acknowledged;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (acknowledge_) acknowledged.swap(client.unacknowledged);
      }
      for (std::uint16_t mid : acknowledged)
        Send(client.fd, std::string{'\x40', '\x02', static_cast<char>(mid >> 8), static_cast<char>(mid & 0xFF)});
      if (!open) {
        close(client.fd);
        clients.erase(clients.begin() + static_cast<std::ptrdiff_t>(i));
        fds.erase(fds.begin() + static_cast<std::ptrdiff_t>(i + 2));
        --i;
      }
    }
  }
  for (const auto& client : clients) close(client->fd);
}

std::string JsonField(const std::string& json, const std::string& name) {
  const std::string key = "\"" + name + "\":";
  const std::size_t at = json.find(key);
  if (at == std::string::npos) return {};
  std::size_t start = at + key.size();
  if (start < json.size() && json[start] == '"') {
    std::string value;
    for (std::size_t i = start + 1; i < json.size() && json[i] != '"'; ++i) {
      if (json[i] == '\\' && i + 1 < json.size()) ++i;
      value += json[i];
    }
    return value;
  }
  const std::size_t end = json.find_first_of(",}", start);
  return json.substr(start, end - start);
}
