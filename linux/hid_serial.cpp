// The reports of a USB-HID meter cable over hidraw or the cable's stand-in,
// and the serial device made of them.
#include "linux/hid_serial.h"

#include <fcntl.h>
#include <linux/hidraw.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <span>
#include <utility>
#include <vector>

#include "linux/device_access.h"
#include "linux/posix_serial.h"
#include "pc/failure.h"

namespace {

constexpr int kWriteTimeoutMs = 2000;     // as for a tty that takes no more output
constexpr int kIdentityWaitMs = 5000;     // for the stand-in's first message
constexpr std::size_t kLargestReport = 4096;
constexpr std::uint8_t kFeatureMessage = 'F';
constexpr std::uint8_t kOutputMessage = 'O';
constexpr std::uint8_t kInputMessage = 'I';

std::string ErrnoText(int err) { return std::strerror(err); }

// The errors of a cable that is no longer there: hidraw gives ENODEV and EIO
// once its device is gone, a socket whose stand-in closed EPIPE and the like.
bool IsGone(int err) {
  return err == ENODEV || err == EIO || err == EPIPE || err == ECONNRESET || err == ENOTCONN || err == ESHUTDOWN;
}

[[noreturn]] void RaiseGone(const std::string& path) {
  RaiseFailure(FailureNumber::DeviceIoError, path + ": the serial device has gone");
}

[[noreturn]] void RaiseIoFailure(const std::string& path, const std::string& what, int err) {
  if (IsGone(err)) RaiseGone(path);
  RaiseFailure(FailureNumber::DeviceIoError, path + ": " + what + " (" + ErrnoText(err) + ")");
}

// One report out in one piece: `put` returns what write(2) or send(2) does.
// A descriptor that takes nothing for the write timeout has stalled, as a
// tty that takes no more output.
template <typename Put>
void PutWhole(int fd, const std::string& path, Put put) {
  for (;;) {
    if (put() >= 0) return;
    const int err = errno;
    if (err == EINTR) continue;
    if (err != EAGAIN && err != EWOULDBLOCK) RaiseIoFailure(path, "write failed", err);
    pollfd wait{fd, POLLOUT, 0};
    const int ready = poll(&wait, 1, kWriteTimeoutMs);
    if (ready == 0) {
      RaiseDeviceFailure(FailureNumber::DeviceTimeout, DeviceFailureRecord{"COM", 128},
                         path + ": the serial device takes no more output");
    }
    if (ready > 0 && (wait.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) RaiseGone(path);
  }
}

// A port over a descriptor it owns; `path` names it in failures.
class DescriptorPort : public HidReportPort {
 public:
  DescriptorPort(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  ~DescriptorPort() override { close(fd_); }
  DescriptorPort(const DescriptorPort&) = delete;
  DescriptorPort& operator=(const DescriptorPort&) = delete;
  int PollHandle() const override { return fd_; }

 protected:
  int fd_;
  std::string path_;
};

class HidrawPort : public DescriptorPort {
 public:
  using DescriptorPort::DescriptorPort;

  void SendFeatureReport(const HidReport& report) override {
    HidReport copy = report;  // the ioctl may write the report back
    while (ioctl(fd_, HIDIOCSFEATURE(copy.size()), copy.data()) < 0) {
      if (errno != EINTR) RaiseIoFailure(path_, "cannot set up the cable", errno);
    }
  }

  std::optional<HidReport> ReadInputReport() override {
    std::uint8_t buffer[kLargestReport];
    for (;;) {
      const ssize_t got = read(fd_, buffer, sizeof buffer);
      if (got > 0) return HidReport(buffer, buffer + got);
      if (got == 0) RaiseGone(path_);
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return std::nullopt;
      RaiseIoFailure(path_, "read failed", errno);
    }
  }

  void WriteOutputReport(const HidReport& report) override {
    PutWhole(fd_, path_, [&] { return write(fd_, report.data(), report.size()); });
  }
};

class StandInPort : public DescriptorPort {
 public:
  using DescriptorPort::DescriptorPort;

  void SendFeatureReport(const HidReport& report) override { Send(kFeatureMessage, report); }

  std::optional<HidReport> ReadInputReport() override {
    std::uint8_t buffer[kLargestReport + 1];
    for (;;) {
      const ssize_t got = recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
      if (got > 0) {
        if (buffer[0] == kInputMessage) return HidReport(buffer + 1, buffer + got);
        continue;  // no other message comes this way
      }
      if (got == 0) RaiseGone(path_);  // the stand-in closed its end
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return std::nullopt;
      RaiseIoFailure(path_, "read failed", errno);
    }
  }

  void WriteOutputReport(const HidReport& report) override { Send(kOutputMessage, report); }

 private:
  void Send(std::uint8_t kind, const HidReport& report) {
    std::vector<std::uint8_t> message;
    message.reserve(report.size() + 1);
    message.push_back(kind);
    message.insert(message.end(), report.begin(), report.end());
    PutWhole(fd_, path_, [&] { return send(fd_, message.data(), message.size(), MSG_NOSIGNAL | MSG_DONTWAIT); });
  }
};

std::string LineText(const LineSettings& line) {
  return std::to_string(line.baud) + "," + std::string(1, line.parity) + "," + std::to_string(line.dataBits) + "," +
         std::to_string(line.stopBits);
}

class HidCableDevice : public SerialDevice {
 public:
  HidCableDevice(std::unique_ptr<HidReportPort> port, HidCableModel model, std::uint8_t dataMask)
      : port_(std::move(port)), model_(model), dataMask_(dataMask) {}

  // Every input report that has come, up to the capacity; the bytes that
  // do not fit wait for the next call. A cable that went away after
  // reports that are not handed out yet fails the call after them.
  std::size_t ReadAvailable(std::uint8_t* buffer, std::size_t capacity, bool& lineError) override {
    lineError = false;  // a HID cable reports no line errors
    while (!gone_ && pending_.size() < capacity) {
      std::optional<HidReport> report;
      try {
        report = port_->ReadInputReport();
      } catch (const Failure& failure) {
        if (pending_.empty()) throw;
        gone_ = failure;
        break;
      }
      if (!report) break;
      const std::vector<std::uint8_t> bytes = InputReportBytes(model_, *report, dataMask_);
      pending_.insert(pending_.end(), bytes.begin(), bytes.end());
    }
    if (pending_.empty() && gone_) throw *gone_;
    const std::size_t count = std::min(capacity, pending_.size());
    std::copy_n(pending_.begin(), count, buffer);
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(count));
    return count;
  }

  void Write(const std::uint8_t* data, std::size_t length) override {
    for (const HidReport& report : OutputReports(model_, std::span<const std::uint8_t>(data, length)))
      port_->WriteOutputReport(report);
  }

  int PollHandle() const override { return port_->PollHandle(); }

 private:
  std::unique_ptr<HidReportPort> port_;
  HidCableModel model_;
  std::uint8_t dataMask_;
  std::vector<std::uint8_t> pending_;
  std::optional<Failure> gone_;
};

std::optional<std::uint16_t> LowerHexId(std::string_view text) {
  if (text.size() != 4) return std::nullopt;
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::nullopt;
  std::uint16_t value = 0;
  std::from_chars(text.data(), text.data() + text.size(), value, 16);
  return value;
}

// A USB id as four lower-case hexadecimal digits.
std::string IdText(std::uint16_t id) {
  char digits[4];
  const auto end = std::to_chars(digits, digits + sizeof digits, id, 16).ptr;
  const std::string text(digits, end);
  return std::string(4 - text.size(), '0') + text;
}

[[noreturn]] void RaiseNoStandIn(const std::string& path, const std::string& why) {
  RaiseFailure(FailureNumber::DeviceUnavailable, path + ": " + why);
}

// The stand-in's first message, waited for a while.
std::string FirstMessage(int fd, const std::string& path) {
  pollfd wait{fd, POLLIN, 0};
  int ready = 0;
  while ((ready = poll(&wait, 1, kIdentityWaitMs)) < 0 && errno == EINTR) {
  }
  if (ready == 0) RaiseNoStandIn(path, "the HID cable stand-in does not say what it is");
  char buffer[256];
  ssize_t got = 0;
  while ((got = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT)) < 0 && errno == EINTR) {
  }
  if (got < 0 && errno != EAGAIN) RaiseIoFailure(path, "read failed", errno);
  if (got <= 0) RaiseNoStandIn(path, "the HID cable stand-in hung up without saying what it is");
  return std::string(buffer, static_cast<std::size_t>(got));
}

}  // namespace

std::unique_ptr<HidReportPort> OpenHidrawPort(const std::string& path) {
  const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    const int err = errno;
    throw SerialOpenFailure(path, err, IsPermissionRefusal(err) ? GatherDeviceAccess(path) : DeviceAccess{});
  }
  auto port = std::make_unique<HidrawPort>(fd, path);  // closes fd on the failure below
  // Exclusive use, as a tty's: a node another program holds refuses the lock.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) throw SerialOpenFailure(path, EBUSY, {});
  return port;
}

std::unique_ptr<HidReportPort> StandInReportPort(int socket, const std::string& path) {
  return std::make_unique<StandInPort>(socket, path);
}

std::optional<StandInIdentity> ParseStandInIdentity(std::string_view message, std::string_view prefix) {
  if (message.substr(0, prefix.size()) != prefix) return std::nullopt;
  message.remove_prefix(prefix.size());
  if (message.size() < 11 || message[4] != ':' || message[9] != ' ') return std::nullopt;
  const auto vendor = LowerHexId(message.substr(0, 4));
  const auto product = LowerHexId(message.substr(5, 4));
  const std::string_view serial = message.substr(10);
  const bool printable = std::all_of(serial.begin(), serial.end(), [](char c) { return c > ' ' && c < 0x7F; });
  if (!vendor || !product || serial.empty() || !printable) return std::nullopt;
  return StandInIdentity{*vendor, *product, std::string(serial)};
}

std::string StandInIdentityText(const StandInIdentity& identity) {
  return IdText(identity.vendorId) + ":" + IdText(identity.productId) + " " + identity.serial;
}

int ConnectStandInSocket(const std::string& path, std::string& said) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path)
    RaiseFailure(FailureNumber::BadFileName, path + ": the path is too long for a socket");
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (fd < 0) RaiseErrnoFailure(errno, path + ": " + ErrnoText(errno));
  try {
    while (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
      const int err = errno;
      if (err == EINTR) continue;
      if (err == ECONNREFUSED) RaiseNoStandIn(path, "nobody listens on the socket (the HID cable stand-in has gone)");
      if (err == EPROTOTYPE) RaiseNoStandIn(path, "a socket of another kind, no HID cable stand-in");
      throw SerialOpenFailure(path, err, IsPermissionRefusal(err) ? GatherDeviceAccess(path) : DeviceAccess{});
    }
    said = FirstMessage(fd, path);
    if (fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK) != 0) RaiseIoFailure(path, "cannot set the socket", errno);
  } catch (...) {
    close(fd);
    throw;
  }
  return fd;
}

StandInConnection HidStandInOver(int socket, const std::string& said, const std::string& path) {
  auto port = std::make_unique<StandInPort>(socket, path);  // closes the socket on every failure below
  const auto identity = ParseStandInIdentity(said);
  if (!identity) RaiseNoStandIn(path, "the socket's program is no HID cable stand-in");
  const HidCable* cable = FindHidCable(identity->vendorId, identity->productId);
  if (cable == nullptr) {
    RaiseNoStandIn(path, "the USB-HID device " + IdText(identity->vendorId) + ":" + IdText(identity->productId) +
                             " is no meter cable Qelvo knows");
  }
  return StandInConnection{std::move(port), cable, *identity};
}

StandInConnection ConnectStandIn(const std::string& path) {
  std::string said;
  const int socket = ConnectStandInSocket(path, said);
  return HidStandInOver(socket, said, path);
}

std::unique_ptr<SerialDevice> OpenHidCable(std::unique_ptr<HidReportPort> port, const HidCable& cable,
                                           const std::string& path, const LineSettings& settings) {
  const auto setup = SetupReports(cable.model, settings);
  if (!setup)
    RaiseFailure(FailureNumber::IllegalFunctionCall,
                 path + ": the " + cable.portName + " cannot carry a line of " + LineText(settings));
  for (const HidReport& report : *setup) port->SendFeatureReport(report);
  const std::uint8_t dataMask = settings.dataBits == 7 ? 0x7F : 0xFF;
  return std::make_unique<HidCableDevice>(std::move(port), cable.model, dataMask);
}
