#include "linux/tcp_serial.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <utility>
#include <vector>

#include "pc/failure.h"

namespace {

constexpr std::string_view kScheme = "tcp://";
constexpr std::string_view kForm = "not a meter's address tcp://HOST:PORT";
constexpr int kHighestPort = 65535;
// Keepalive probes after 10 s of silence, every 5 s, 3 unanswered ones
// ending the connection: a meter that went off the network shows as a
// hang-up within half a minute, not after the kernel's two hours.
constexpr int kKeepIdleSeconds = 10;
constexpr int kKeepIntervalSeconds = 5;
constexpr int kKeepProbes = 3;
// What may wait to be sent while the meter takes nothing: far more than
// any request.
constexpr std::size_t kMostPendingOutput = 64 * 1024;
constexpr std::int64_t kNanosPerSecond = 1'000'000'000;
constexpr std::int64_t kNanosPerMilli = 1'000'000;

std::int64_t MachineNanos() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * kNanosPerSecond + now.tv_nsec;
}

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsHexDigit(char c) { return IsDigit(c) || (Lower(c) >= 'a' && Lower(c) <= 'f'); }
bool IsAlnum(char c) { return IsDigit(c) || (Lower(c) >= 'a' && Lower(c) <= 'z'); }

bool AllOf(std::string_view text, bool (*allowed)(char)) { return std::all_of(text.begin(), text.end(), allowed); }

bool IsNameChar(char c) { return IsAlnum(c) || c == '-' || c == '.' || c == '_'; }
bool IsIpv6Char(char c) { return IsHexDigit(c) || c == ':' || c == '.'; }

std::optional<TcpEndpoint> Malformed(std::string* why, const std::string& what) {
  if (why != nullptr) *why = std::string(kForm) + " (" + what + ")";
  return std::nullopt;
}

// An address and its length, as connect takes it.
struct SocketAddress {
  sockaddr_storage storage{};
  socklen_t length = 0;
};

// The addresses the start found for each connection, by its text.
std::map<std::string, std::vector<SocketAddress>>& ResolvedAddresses() {
  static std::map<std::string, std::vector<SocketAddress>> resolved;
  return resolved;
}

// The addresses of the endpoint, in the resolver's order; empty, with why,
// when the name does not resolve.
std::vector<SocketAddress> Resolve(const TcpEndpoint& endpoint, std::string& why) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const std::string port = std::to_string(endpoint.port);
  const int result = getaddrinfo(endpoint.host.c_str(), port.c_str(), &hints, &found);
  if (result != 0) {
    const std::string reason = result == EAI_SYSTEM ? std::strerror(errno) : gai_strerror(result);
    why = "the name " + endpoint.host + " does not resolve (" + reason + ")";
    return {};
  }
  std::vector<SocketAddress> addresses;
  for (const addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
    if (entry->ai_addrlen > sizeof(sockaddr_storage)) continue;
    SocketAddress address;
    std::memcpy(&address.storage, entry->ai_addr, entry->ai_addrlen);
    address.length = entry->ai_addrlen;
    addresses.push_back(address);
  }
  freeaddrinfo(found);
  if (addresses.empty()) why = "the name " + endpoint.host + " has no address";
  return addresses;
}

std::string SecondsText(std::int64_t nanos) {
  const std::int64_t tenths = (nanos + kNanosPerSecond / 20) / (kNanosPerSecond / 10);
  std::string text = std::to_string(tenths / 10);
  if (tenths % 10 != 0) text += "." + std::to_string(tenths % 10);
  return text + (tenths == 10 ? " second" : " seconds");
}

// Why a connect failed, from its error number.
std::string ConnectFailureText(int err) {
  switch (err) {
    case ECONNREFUSED: return "the connection was refused (nothing listens on the port)";
    case ENETUNREACH:
    case EHOSTUNREACH: return "the meter cannot be reached (" + std::string(std::strerror(err)) + ")";
    default: return "no connection (" + std::string(std::strerror(err)) + ")";
  }
}

class TcpSerialDevice final : public SerialDevice {
 public:
  TcpSerialDevice(std::string url, std::vector<SocketAddress> addresses, TcpClock clock, std::int64_t timeoutNanos)
      : url_(std::move(url)), addresses_(std::move(addresses)), clock_(std::move(clock)), timeout_(timeoutNanos) {}
  ~TcpSerialDevice() override {
    if (socket_ >= 0) close(socket_);
    if (epoll_ >= 0) close(epoll_);
  }
  TcpSerialDevice(const TcpSerialDevice&) = delete;
  TcpSerialDevice& operator=(const TcpSerialDevice&) = delete;

  // Starts connecting to the first address that takes a connect; throws 68
  // when none does.
  void Start() {
    epoll_ = epoll_create1(EPOLL_CLOEXEC);
    if (epoll_ < 0) RaiseFailure(FailureFromErrno(errno), url_ + ": " + std::strerror(errno));
    deadline_ = clock_() + timeout_;
    if (!ConnectNext()) RaiseUnavailable(ConnectFailureText(lastError_));
    Advance();
  }

  // Whether the connection is made, advancing a connect under way without
  // waiting: the next address is tried after one that failed. Throws 68
  // when no address took it, or when the timeout passed.
  bool Advance() {
    while (!connected_) {
      pollfd wait{socket_, POLLOUT, 0};
      const int ready = poll(&wait, 1, 0);
      if (ready < 0 && errno == EINTR) continue;
      if (ready == 0) {
        if (clock_() >= deadline_) RaiseUnavailable("no connection within " + SecondsText(timeout_));
        return false;
      }
      int err = 0;
      socklen_t length = sizeof err;
      if (ready < 0 || getsockopt(socket_, SOL_SOCKET, SO_ERROR, &err, &length) != 0) err = errno;
      if (err == 0 && (wait.revents & (POLLERR | POLLHUP)) != 0) err = ECONNRESET;
      if (err == 0) {
        connected_ = true;
        Flush();
        break;
      }
      lastError_ = err;
      if (!ConnectNext()) RaiseUnavailable(ConnectFailureText(lastError_));
    }
    return true;
  }

  // The wait descriptor: an epoll set holding the socket, which is readable
  // while the connect under way has come to an end, a byte or the meter's
  // end of the connection waits, or output waits and can be sent.
  int PollHandle() const override { return epoll_; }

  std::size_t ReadAvailable(std::uint8_t* buffer, std::size_t capacity, bool& lineError) override {
    lineError = false;
    if (!Advance()) return 0;
    Flush();
    for (;;) {
      const ssize_t got = recv(socket_, buffer, capacity, MSG_DONTWAIT);
      if (got > 0) return static_cast<std::size_t>(got);
      if (got == 0) RaiseFailure(FailureNumber::DeviceIoError, url_ + ": the meter closed the connection");
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
      RaiseGone(errno);
    }
  }

  void Write(const std::uint8_t* data, std::size_t length) override {
    if (pending_.size() + length > kMostPendingOutput)
      RaiseDeviceFailure(FailureNumber::DeviceTimeout, DeviceFailureRecord{"COM", 128},
                         url_ + ": the meter takes no more output");
    pending_.insert(pending_.end(), data, data + length);
    if (Advance()) Flush();
  }

 private:
  [[noreturn]] void RaiseUnavailable(const std::string& why) {
    RaiseFailure(FailureNumber::DeviceUnavailable, url_ + ": " + why);
  }
  [[noreturn]] void RaiseGone(int err) {
    RaiseFailure(FailureNumber::DeviceIoError, url_ + ": the connection has gone (" + std::strerror(err) + ")");
  }

  // A connect to the next address not tried yet, under way; false when no
  // address is left (the reason in lastError_).
  bool ConnectNext() {
    while (next_ < addresses_.size()) {
      const SocketAddress& address = addresses_[next_++];
      if (socket_ >= 0) {
        epoll_ctl(epoll_, EPOLL_CTL_DEL, socket_, nullptr);
        close(socket_);
      }
      socket_ = socket(address.storage.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
      if (socket_ < 0) {
        lastError_ = errno;
        continue;
      }
      SetOptions();
      epoll_event watch{};
      watch.events = EPOLLOUT;
      epoll_ctl(epoll_, EPOLL_CTL_ADD, socket_, &watch);
      // Interrupted, the connect goes on as one under way does.
      if (connect(socket_, reinterpret_cast<const sockaddr*>(&address.storage), address.length) == 0 ||
          errno == EINPROGRESS || errno == EINTR)
        return true;
      lastError_ = errno;
    }
    return false;
  }

  void SetOptions() {
    const int on = 1;
    setsockopt(socket_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    setsockopt(socket_, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    setsockopt(socket_, IPPROTO_TCP, TCP_KEEPIDLE, &kKeepIdleSeconds, sizeof kKeepIdleSeconds);
    setsockopt(socket_, IPPROTO_TCP, TCP_KEEPINTVL, &kKeepIntervalSeconds, sizeof kKeepIntervalSeconds);
    setsockopt(socket_, IPPROTO_TCP, TCP_KEEPCNT, &kKeepProbes, sizeof kKeepProbes);
  }

  // Sends what waits as far as the socket takes it, and watches the socket
  // for what matters now: its input and end, and room while output waits.
  void Flush() {
    while (!pending_.empty()) {
      const ssize_t put = send(socket_, pending_.data(), pending_.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
      if (put > 0) {
        pending_.erase(pending_.begin(), pending_.begin() + put);
        continue;
      }
      if (put < 0 && errno == EINTR) continue;
      if (put < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
      RaiseGone(put < 0 ? errno : EPIPE);
    }
    const std::uint32_t events = EPOLLIN | EPOLLRDHUP | (pending_.empty() ? 0u : static_cast<std::uint32_t>(EPOLLOUT));
    if (events == watched_) return;
    epoll_event watch{};
    watch.events = events;
    epoll_ctl(epoll_, EPOLL_CTL_MOD, socket_, &watch);
    watched_ = events;
  }

  std::string url_;
  std::vector<SocketAddress> addresses_;
  TcpClock clock_;
  std::int64_t timeout_;
  std::int64_t deadline_ = 0;
  std::size_t next_ = 0;  // the address to try after the current one
  int socket_ = -1;
  int epoll_ = -1;
  bool connected_ = false;
  std::uint32_t watched_ = EPOLLOUT;
  int lastError_ = ECONNREFUSED;
  std::vector<std::uint8_t> pending_;  // written, not sent yet
};

std::unique_ptr<TcpSerialDevice> Connect(const std::string& url, const TcpClock& clock, std::int64_t timeoutNanos,
                                         bool resolveAgain) {
  std::string why;
  const auto endpoint = ParseTcpUrl(url, &why);
  if (!endpoint) RaiseFailure(FailureNumber::DeviceUnavailable, url + ": " + why);
  const std::string text = TcpUrlText(*endpoint);
  auto& resolved = ResolvedAddresses();
  auto known = resolved.find(text);
  if (resolveAgain || known == resolved.end()) {
    std::vector<SocketAddress> addresses = Resolve(*endpoint, why);
    if (addresses.empty()) RaiseFailure(FailureNumber::DeviceUnavailable, text + ": " + why);
    known = resolved.insert_or_assign(text, std::move(addresses)).first;
  }
  auto device = std::make_unique<TcpSerialDevice>(text, known->second, clock ? clock : TcpClock(MachineNanos),
                                                  timeoutNanos);
  device->Start();
  return device;
}

}  // namespace

bool IsTcpUrl(std::string_view path) {
  if (path.size() < kScheme.size()) return false;
  for (std::size_t i = 0; i < kScheme.size(); ++i)
    if (Lower(path[i]) != kScheme[i]) return false;
  return true;
}

std::optional<TcpEndpoint> ParseTcpUrl(std::string_view url, std::string* why) {
  if (!IsTcpUrl(url)) return Malformed(why, "it does not begin with tcp://");
  std::string_view rest = url.substr(kScheme.size());
  if (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
  if (rest.empty()) return Malformed(why, "no host");
  if (rest.find_first_of("/?#@") != std::string_view::npos)
    return Malformed(why, "no user, path or query after tcp://");
  TcpEndpoint endpoint;
  std::string_view portText;
  bool portGiven = false;
  if (rest.front() == '[') {
    const std::size_t close = rest.find(']');
    if (close == std::string_view::npos) return Malformed(why, "an IPv6 address without its closing ]");
    const std::string_view address = rest.substr(1, close - 1);
    const std::size_t zone = address.find('%');
    const std::string_view digits = address.substr(0, zone);
    if (digits.find(':') == std::string_view::npos || !AllOf(digits, IsIpv6Char) ||
        (zone != std::string_view::npos && (zone + 1 == address.size() || !AllOf(address.substr(zone + 1), IsNameChar))))
      return Malformed(why, "no IPv6 address in the brackets");
    endpoint.host = std::string(address);
    const std::string_view after = rest.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return Malformed(why, "only :PORT may follow the brackets");
      portText = after.substr(1);
      portGiven = true;
    }
  } else {
    const std::size_t colon = rest.find(':');
    if (colon != std::string_view::npos && rest.find(':', colon + 1) != std::string_view::npos)
      return Malformed(why, "an IPv6 address goes in brackets: tcp://[ADDRESS]:PORT");
    const std::string_view host = rest.substr(0, colon);
    if (host.empty()) return Malformed(why, "no host");
    if (!AllOf(host, IsNameChar)) return Malformed(why, "a host name of letters, digits, '-' and '.'");
    endpoint.host = std::string(host);
    if (colon != std::string_view::npos) {
      portText = rest.substr(colon + 1);
      portGiven = true;
    }
  }
  if (portGiven) {
    int port = 0;
    const bool digits = !portText.empty() && portText.size() <= 5 && AllOf(portText, IsDigit);
    for (char c : portText) port = digits ? port * 10 + (c - '0') : 0;
    if (!digits || port < 1 || port > kHighestPort) return Malformed(why, "the port is a number from 1 to 65535");
    endpoint.port = port;
  }
  return endpoint;
}

std::string TcpUrlText(const TcpEndpoint& endpoint) {
  const bool v6 = endpoint.host.find(':') != std::string::npos;
  return std::string(kScheme) + (v6 ? "[" + endpoint.host + "]" : endpoint.host) + ":" +
         std::to_string(endpoint.port);
}

std::string CanonicalTcpUrl(std::string_view url) {
  const auto endpoint = ParseTcpUrl(url);
  return endpoint ? TcpUrlText(*endpoint) : std::string(url);
}

std::string WhyNoTcpMeter(const std::string& url, std::int64_t timeoutNanos) {
  std::string why;
  if (!ParseTcpUrl(url, &why)) return why;
  const std::string text = CanonicalTcpUrl(url);
  try {
    const auto device = Connect(url, {}, timeoutNanos, true);
    while (!device->Advance()) {
      pollfd wait{device->PollHandle(), POLLIN, 0};
      poll(&wait, 1, static_cast<int>(std::min<std::int64_t>(timeoutNanos / kNanosPerMilli + 1, 100)));
    }
  } catch (const Failure& failure) {
    // The failure names the connection; the line that says it does already.
    const std::string prefix = text + ": ";
    return failure.detail.rfind(prefix, 0) == 0 ? failure.detail.substr(prefix.size()) : failure.detail;
  }
  return {};
}

std::unique_ptr<SerialDevice> OpenTcpSerial(const std::string& url, const TcpClock& clock,
                                            std::int64_t timeoutNanos) {
  return Connect(url, clock, timeoutNanos, false);
}
