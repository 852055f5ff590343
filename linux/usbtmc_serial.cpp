// USBTMC instruments behind a COM slot: the usbtmc node served by a thread
// of its own, its socket stand-in, and what sysfs says of the node.
#include "linux/usbtmc_serial.h"

#include <fcntl.h>
#include <linux/usb/tmc.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "linux/device_access.h"
#include "linux/fd_io.h"
#include "linux/posix_serial.h"
#include "linux/sysfs.h"
#include "pc/failure.h"

namespace fs = std::filesystem;

namespace {

constexpr int kSendTimeoutMs = 2000;  // as for a tty that takes no more output
constexpr std::size_t kLargestMessage = 65536;

std::string ErrnoText(int err) { return std::strerror(err); }

// The errors of an instrument that is no longer there: the driver gives
// ENODEV and EIO (ESHUTDOWN, EPROTO while it goes), a socket whose
// stand-in closed EPIPE and the like.
bool IsGone(int err) {
  return err == ENODEV || err == EIO || err == ESHUTDOWN || err == EPROTO || err == EPIPE || err == ECONNRESET ||
         err == ENOTCONN;
}

Failure IoFailure(const std::string& path, const std::string& what, int err) {
  if (IsGone(err)) return Failure(FailureNumber::DeviceIoError, path + ": the serial device has gone");
  return Failure(FailureNumber::DeviceIoError, path + ": " + what + " (" + ErrnoText(err) + ")");
}

bool IsQuery(std::string_view message) { return message.find('?') != std::string_view::npos; }

// Moves one instrument's messages. Receive returns the bytes of the
// replies that have come, without waiting (empty: none); every failure is
// a Failure, 57 for an instrument unplugged.
class MessagePort {
 public:
  virtual ~MessagePort() = default;
  virtual void Send(std::string message) = 0;
  virtual std::string Receive() = 0;
  virtual int PollHandle() const = 0;
};

// The program's bytes gathered into messages, the replies handed out as
// bytes. An instrument that went away after replies that are not handed
// out yet fails the call after them.
class MessageDevice : public SerialDevice {
 public:
  explicit MessageDevice(std::unique_ptr<MessagePort> port) : port_(std::move(port)) {}

  std::size_t ReadAvailable(std::uint8_t* buffer, std::size_t capacity, bool& lineError) override {
    lineError = false;
    if (!gone_ && pending_.size() < capacity) {
      try {
        pending_ += port_->Receive();
      } catch (const Failure& failure) {
        if (pending_.empty()) throw;
        gone_ = failure;
      }
    }
    if (pending_.empty() && gone_) throw *gone_;
    const std::size_t count = std::min(capacity, pending_.size());
    std::copy_n(pending_.begin(), count, buffer);
    pending_.erase(0, count);
    return count;
  }

  void Write(const std::uint8_t* data, std::size_t length) override {
    for (std::size_t i = 0; i < length; ++i) {
      gathered_ += static_cast<char>(data[i]);
      if (data[i] != '\n') continue;
      port_->Send(std::move(gathered_));
      gathered_.clear();
    }
  }

  int PollHandle() const override { return port_->PollHandle(); }

 private:
  std::unique_ptr<MessagePort> port_;
  std::string gathered_;  // the message being written, up to its line end
  std::string pending_;
  std::optional<Failure> gone_;
};

// A stand-in's socket, non-blocking, which it owns.
class StandInMessagePort : public MessagePort {
 public:
  StandInMessagePort(int socket, std::string path) : fd_(socket), path_(std::move(path)) {}
  ~StandInMessagePort() override { close(fd_); }
  StandInMessagePort(const StandInMessagePort&) = delete;
  StandInMessagePort& operator=(const StandInMessagePort&) = delete;

  void Send(std::string message) override {
    for (;;) {
      if (send(fd_, message.data(), message.size(), MSG_NOSIGNAL | MSG_DONTWAIT) >= 0) return;
      const int err = errno;
      if (err == EINTR) continue;
      if (err != EAGAIN && err != EWOULDBLOCK) throw IoFailure(path_, "write failed", err);
      pollfd wait{fd_, POLLOUT, 0};
      const int ready = poll(&wait, 1, kSendTimeoutMs);
      if (ready == 0) {
        RaiseDeviceFailure(FailureNumber::DeviceTimeout, DeviceFailureRecord{"COM", 128},
                           path_ + ": the serial device takes no more output");
      }
      if (ready > 0 && (wait.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) throw IoFailure(path_, "", EPIPE);
    }
  }

  std::string Receive() override {
    if (stored_) throw *stored_;
    std::string replies;
    std::vector<char> buffer(kLargestMessage);
    for (;;) {
      const ssize_t got = recv(fd_, buffer.data(), buffer.size(), MSG_DONTWAIT);
      if (got > 0) {
        replies.append(buffer.data(), static_cast<std::size_t>(got));
        continue;
      }
      const int err = got == 0 ? EPIPE : errno;  // 0: the stand-in closed its end
      if (err == EINTR) continue;
      if (err == EAGAIN || err == EWOULDBLOCK) return replies;
      if (!replies.empty()) {
        stored_ = IoFailure(path_, "read failed", err);
        return replies;
      }
      throw IoFailure(path_, "read failed", err);
    }
  }

  int PollHandle() const override { return fd_; }

 private:
  int fd_;
  std::string path_;
  std::optional<Failure> stored_;
};

// What the node's thread and the program share; the thread holds it while
// it runs, so that the device can be closed without waiting for a read.
struct NodeShared {
  std::mutex lock;
  std::condition_variable wake;
  std::deque<std::string> messages;
  bool closing = false;
  std::string failure;  // why the thread ended; empty: the device was closed
};

// How long the node's next read waits for the reply: the driver's timeout;
// for a socket in the node's place, its receive timeout.
void SetReplyTimeout(int node, unsigned milliseconds) {
  if (ioctl(node, USBTMC_IOCTL_SET_TIMEOUT, &milliseconds) == 0) return;
  timeval wait{static_cast<time_t>(milliseconds / 1000), static_cast<suseconds_t>(milliseconds % 1000 * 1000)};
  setsockopt(node, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
}

// The node's thread: each message sent, the reply that may follow it read,
// and the reply's bytes written to the pipe. A failure is kept for the
// program, then the pipe closed.
void ServeNode(std::shared_ptr<NodeShared> shared, int node, int pipeOut, std::string path) {
  std::vector<char> buffer(kLargestMessage);
  std::string failure;
  for (;;) {
    std::string message;
    {
      std::unique_lock<std::mutex> hold(shared->lock);
      shared->wake.wait(hold, [&] { return shared->closing || !shared->messages.empty(); });
      if (shared->closing) break;
      message = std::move(shared->messages.front());
      shared->messages.pop_front();
    }
    ssize_t put = 0;
    while ((put = write(node, message.data(), message.size())) < 0 && errno == EINTR) {
    }
    if (put < 0) {
      if (errno == ETIMEDOUT) continue;  // the instrument took nothing: as a message lost
      failure = IoFailure(path, "write failed", errno).detail;
      break;
    }
    SetReplyTimeout(node, IsQuery(message) ? kUsbtmcQueryTimeoutMs : kUsbtmcCommandReplyMs);
    // A reply longer than the buffer comes in further reads.
    for (;;) {
      const ssize_t got = read(node, buffer.data(), buffer.size());
      if (got < 0 && errno == EINTR) continue;
      if (got < 0 && (errno == ETIMEDOUT || errno == EAGAIN)) break;  // no reply to this message
      if (got < 0) {
        failure = IoFailure(path, "read failed", errno).detail;
        break;
      }
      if (got > 0 && !WriteAll(pipeOut, std::string_view(buffer.data(), static_cast<std::size_t>(got)))) break;
      if (static_cast<std::size_t>(got) < buffer.size()) break;
    }
    if (!failure.empty()) break;
  }
  if (!failure.empty()) {
    std::lock_guard<std::mutex> hold(shared->lock);
    shared->failure = failure;
  }
  close(pipeOut);
  close(node);
}

// The node's side of the program: messages queued for the thread, replies
// read from the pipe.
class NodeMessagePort : public MessagePort {
 public:
  NodeMessagePort(std::shared_ptr<NodeShared> shared, int pipeIn, std::string path)
      : shared_(std::move(shared)), pipeIn_(pipeIn), path_(std::move(path)) {}
  ~NodeMessagePort() override {
    {
      std::lock_guard<std::mutex> hold(shared_->lock);
      shared_->closing = true;
    }
    shared_->wake.notify_all();
    close(pipeIn_);
  }
  NodeMessagePort(const NodeMessagePort&) = delete;
  NodeMessagePort& operator=(const NodeMessagePort&) = delete;

  void Send(std::string message) override {
    {
      std::lock_guard<std::mutex> hold(shared_->lock);
      shared_->messages.push_back(std::move(message));
    }
    shared_->wake.notify_all();
  }

  std::string Receive() override {
    if (ended_) RaiseFailure(FailureNumber::DeviceIoError, why_);
    std::string replies;
    char buffer[4096];
    for (;;) {
      const ssize_t got = read(pipeIn_, buffer, sizeof buffer);
      if (got > 0) {
        received_.append(buffer, static_cast<std::size_t>(got));
        continue;
      }
      if (got < 0 && errno == EINTR) continue;
      if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
      // The thread has ended, and said why before it closed the pipe.
      ended_ = true;
      std::lock_guard<std::mutex> hold(shared_->lock);
      why_ = shared_->failure.empty() ? path_ + ": the serial device has gone" : shared_->failure;
      break;
    }
    replies.swap(received_);
    if (replies.empty() && ended_) RaiseFailure(FailureNumber::DeviceIoError, why_);
    return replies;
  }

  int PollHandle() const override { return pipeIn_; }

 private:
  std::shared_ptr<NodeShared> shared_;
  int pipeIn_;
  std::string path_;
  std::string received_;
  bool ended_ = false;
  std::string why_;
};

std::string Numbers(unsigned major, unsigned minor) { return std::to_string(major) + ":" + std::to_string(minor); }

bool IsCompanyWord(std::string word) {
  std::transform(word.begin(), word.end(), word.begin(), [](unsigned char c) { return std::toupper(c); });
  while (!word.empty() && (word.back() == '.' || word.back() == ',')) word.pop_back();
  static constexpr std::array<std::string_view, 10> kWords = {
      "TECHNOLOGIES", "TECHNOLOGY", "INSTRUMENTS", "INC", "CO", "LTD", "CORP", "CORPORATION", "GMBH", "ELECTRONICS"};
  return std::find(kWords.begin(), kWords.end(), word) != kWords.end();
}

std::string Trimmed(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())) != 0) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())) != 0) text.remove_suffix(1);
  return std::string(text);
}

}  // namespace

std::optional<UsbtmcDevice> UsbtmcDeviceNamed(const std::string& kernelName, const std::string& sysfsRoot) {
  if (kernelName.empty()) return std::nullopt;
  const fs::path node = fs::path(sysfsRoot) / "class/usbmisc" / kernelName;
  std::error_code error;
  const fs::path driver = fs::read_symlink(node / "device/driver", error);
  if (error || driver.filename() != "usbtmc") return std::nullopt;
  UsbtmcDevice device;
  device.kernelName = kernelName;
  device.usbDevice = UsbDeviceAbove(node / "device");
  if (device.usbDevice.empty()) return std::nullopt;
  device.vendorId = ReadAttribute(device.usbDevice / "idVendor");
  device.productId = ReadAttribute(device.usbDevice / "idProduct");
  device.serial = ReadAttribute(device.usbDevice / "serial");
  return device;
}

std::optional<UsbtmcDevice> UsbtmcDeviceOf(unsigned major, unsigned minor, const std::string& sysfsRoot) {
  std::error_code error;
  const fs::path node = fs::canonical(fs::path(sysfsRoot) / "dev/char" / Numbers(major, minor), error);
  if (error) return std::nullopt;
  const fs::path subsystem = fs::read_symlink(node / "subsystem", error);
  if (error || subsystem.filename() != "usbmisc") return std::nullopt;
  return UsbtmcDeviceNamed(node.filename().string(), sysfsRoot);
}

std::optional<UsbtmcDevice> UsbtmcDeviceAt(const std::string& path, const std::string& sysfsRoot) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0 || !S_ISCHR(info.st_mode)) return std::nullopt;
  return UsbtmcDeviceOf(::major(info.st_rdev), ::minor(info.st_rdev), sysfsRoot);
}

std::string UsbtmcIdsText(const UsbtmcDevice& device) { return device.vendorId + ":" + device.productId; }

std::string IdnName(std::string_view reply) {
  const std::size_t first = reply.find(',');
  if (first == std::string_view::npos) return {};
  const std::size_t second = reply.find(',', first + 1);
  if (second == std::string_view::npos) return {};
  std::vector<std::string> maker;
  std::string word;
  for (char c : Trimmed(reply.substr(0, first)) + " ") {
    if (c != ' ') {
      word += c;
    } else if (!word.empty()) {
      maker.push_back(word);
      word.clear();
    }
  }
  while (maker.size() > 1 && IsCompanyWord(maker.back())) maker.pop_back();
  const std::string model = Trimmed(reply.substr(first + 1, second - first - 1));
  if (maker.empty() || model.empty()) return {};
  std::string name = maker.front();
  for (std::size_t i = 1; i < maker.size(); ++i) name += " " + maker[i];
  name += " " + model;
  const bool printable = std::all_of(name.begin(), name.end(), [](char c) { return c >= ' ' && c < 0x7F; });
  return printable ? name : std::string();
}

std::string AskUsbtmcIdentity(const std::string& path, unsigned timeoutMs) {
  const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return {};
  std::string reply;
  // One another program holds is not disturbed.
  if (flock(fd, LOCK_EX | LOCK_NB) == 0 && ioctl(fd, USBTMC_IOCTL_SET_TIMEOUT, &timeoutMs) == 0) {
    constexpr std::string_view kQuestion = "*IDN?\n";
    if (write(fd, kQuestion.data(), kQuestion.size()) == static_cast<ssize_t>(kQuestion.size())) {
      char buffer[256];
      const ssize_t got = read(fd, buffer, sizeof buffer);
      if (got > 0) reply.assign(buffer, static_cast<std::size_t>(got));
    }
  }
  close(fd);
  return reply;
}

std::unique_ptr<SerialDevice> OpenUsbtmc(const std::string& path) {
  const int node = open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (node < 0) {
    const int err = errno;
    throw SerialOpenFailure(path, err, IsPermissionRefusal(err) ? GatherDeviceAccess(path) : DeviceAccess{});
  }
  // Exclusive use, as a tty's: a node another program holds refuses the lock.
  if (flock(node, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
    close(node);
    throw SerialOpenFailure(path, EBUSY, {});
  }
  return ServeUsbtmcNode(node, path);
}

std::unique_ptr<SerialDevice> ServeUsbtmcNode(int node, const std::string& path) {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) {
    const int err = errno;
    close(node);
    RaiseErrnoFailure(err, path + ": " + ErrnoText(err));
  }
  fcntl(ends[0], F_SETFL, fcntl(ends[0], F_GETFL) | O_NONBLOCK);
  auto shared = std::make_shared<NodeShared>();
  try {
    std::thread(ServeNode, shared, node, ends[1], path).detach();
  } catch (const std::system_error& error) {
    close(node);
    close(ends[0]);
    close(ends[1]);
    RaiseFailure(FailureNumber::DeviceIoError, path + ": " + error.what());
  }
  return std::make_unique<MessageDevice>(std::make_unique<NodeMessagePort>(shared, ends[0], path));
}

std::optional<StandInIdentity> ParseUsbtmcStandIn(std::string_view said) {
  return ParseStandInIdentity(said, kUsbtmcStandInPrefix);
}

std::string WhyNoStandInSocket(const std::string& path) {
  try {
    std::string said;
    const int socket = ConnectStandInSocket(path, said);
    if (ParseUsbtmcStandIn(said)) {
      close(socket);
      return {};
    }
    HidStandInOver(socket, said, path);  // closed again at once
    return {};
  } catch (const Failure& failure) {
    if (failure.number != FailureNumber::DeviceUnavailable) return {};
    const std::string named = path + ": ";
    return failure.detail.rfind(named, 0) == 0 ? failure.detail.substr(named.size()) : failure.detail;
  }
}

std::string StandInSocketIdentity(const std::string& path) {
  try {
    std::string said;
    const int socket = ConnectStandInSocket(path, said);
    if (const auto usbtmc = ParseUsbtmcStandIn(said)) {
      close(socket);
      return "usbtmc stand-in " + StandInIdentityText(*usbtmc);
    }
    return "stand-in " + StandInIdentityText(HidStandInOver(socket, said, path).identity);
  } catch (const Failure&) {
    return {};
  }
}

std::unique_ptr<SerialDevice> OpenStandInSocket(const std::string& path, const LineSettings& settings) {
  std::string said;
  const int socket = ConnectStandInSocket(path, said);
  if (ParseUsbtmcStandIn(said)) return std::make_unique<MessageDevice>(std::make_unique<StandInMessagePort>(socket, path));
  StandInConnection standIn = HidStandInOver(socket, said, path);
  return OpenHidCable(std::move(standIn.port), *standIn.cable, path, settings);
}
