// The emulated meter's line: the pseudo-terminal and the cable's stand-in.
#include "tools/emulated_line.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "tools/meter_options.h"

namespace emulator {


Line OpenTerminal() {
  Line line;
  line.master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (line.master < 0 || grantpt(line.master) != 0 || unlockpt(line.master) != 0) {
    std::perror("qelvo-meter: pseudo-terminal");
    std::exit(1);
  }
  const char* name = ptsname(line.master);
  if (name == nullptr) {
    std::perror("qelvo-meter: ptsname");
    std::exit(1);
  }
  line.path = name;
  // Raw from the start, so nothing written before the program sets up the
  // line is echoed back or held for a line end.
  const int slave = open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (slave >= 0) {
    termios tio{};
    if (tcgetattr(slave, &tio) == 0) {
      cfmakeraw(&tio);
      tcsetattr(slave, TCSANOW, &tio);
    }
    close(slave);
  }
  return line;
}

// The cable plugged in: a listening socket at `path`. A socket left there
// by an earlier run is replaced; anything else at the path is not touched.
namespace {

// A listening socket at the line's path.
void Listen(Line& line) {
  const std::string& path = line.path;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) {
    std::fprintf(stderr, "qelvo-meter: the socket path is too long: %s\n", path.c_str());
    std::exit(1);
  }
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  struct stat existing {};
  if (lstat(path.c_str(), &existing) == 0 && S_ISSOCK(existing.st_mode)) unlink(path.c_str());
  line.listener = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (line.listener < 0 || bind(line.listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      listen(line.listener, 1) != 0) {
    std::perror(("qelvo-meter: " + path).c_str());
    std::exit(1);
  }
}

// Everything the connected program sent since the last look. A connection
// the program closed is let go, and the next one taken.
std::string ReceiveFromClient(Line& line) {
  std::string received;
  for (;;) {
    char buffer[1024];
    const ssize_t n = recv(line.client, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
      close(line.client);
      line.client = -1;
      return received;
    }
    if (n < 0) return received;
    received.append(buffer, static_cast<std::size_t>(n));
  }
}

}  // namespace

Line OpenStandIn(meter::Cable cable, const std::string& path) {
  Line line;
  line.cable = cable;
  line.path = path;
  Listen(line);
  return line;
}

Line OpenTcpLine(int port) {
  Line line;
  line.listener = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  const int yes = 1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  socklen_t length = sizeof address;
  if (line.listener < 0 || setsockopt(line.listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes) != 0 ||
      bind(line.listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      listen(line.listener, 1) != 0 ||
      getsockname(line.listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    std::perror(("qelvo-meter: 127.0.0.1:" + std::to_string(port)).c_str());
    std::exit(1);
  }
  line.tcpPort = ntohs(address.sin_port);
  line.path = "tcp://127.0.0.1:" + std::to_string(line.tcpPort);
  return line;
}

std::string ServeTcpLine(Line& line) {
  if (line.client < 0) {
    line.client = accept4(line.listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (line.client < 0) return {};
    const int yes = 1;
    setsockopt(line.client, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
  }
  return ReceiveFromClient(line);
}

Line OpenUsbtmcStandIn(const std::string& path) {
  Line line;
  line.usbtmc = true;
  line.path = path;
  Listen(line);
  return line;
}

void CloseLine(Line& line) {
  if (line.master >= 0) close(line.master);
  line.master = -1;
  if (line.client >= 0) close(line.client);
  line.client = -1;
  if (line.listener >= 0) {
    close(line.listener);
    if (line.tcpPort < 0) unlink(line.path.c_str());
  }
  line.listener = -1;
}

void UpdateLink(const Options& o, const Line& line) {
  if (o.link.empty()) return;
  const std::string temp = o.link + ".new";
  unlink(temp.c_str());
  if (symlink(line.path.c_str(), temp.c_str()) != 0 || rename(temp.c_str(), o.link.c_str()) != 0)
    std::perror("qelvo-meter: --link");
}

// Takes the link away with the terminal, as udev takes an adapter's name
// away when it is unplugged: a link left behind would lead to whatever
// terminal gets the number next. A link that leads elsewhere by now is
// someone else's and stays.
void RemoveLink(const Options& o, const Line& line) {
  if (o.link.empty()) return;
  char target[4096];
  const ssize_t length = readlink(o.link.c_str(), target, sizeof target);
  if (length < 0 || std::string_view(target, static_cast<std::size_t>(length)) != line.path) return;
  if (unlink(o.link.c_str()) != 0 && errno != ENOENT) std::perror("qelvo-meter: --link");
}

void Announce(const Line& line) {
  std::printf("%s\n", line.path.c_str());
  std::fflush(stdout);
}

// True while a program holds the slave side open, or is connected to the
// cable and has set it up for the meter's line.
bool Listening(const Line& line) {
  if (line.cable) return line.client >= 0 && line.setUp;
  if (line.usbtmc || line.tcpPort >= 0) return line.client >= 0;
  if (line.master < 0) return false;
  pollfd p{line.master, POLLIN, 0};
  if (poll(&p, 1, 0) < 0) return false;
  return (p.revents & POLLHUP) == 0;
}

// One message to the connected program: a letter and a report.
void SendMessage(Line& line, char letter, const meter::Report& report) {
  if (line.client < 0) return;
  std::string message(1, letter);
  message.append(report.begin(), report.end());
  // A full socket loses the report, as a cable's full buffer does.
  if (send(line.client, message.data(), message.size(), MSG_NOSIGNAL | MSG_DONTWAIT) < 0 && errno != EAGAIN &&
      errno != EPIPE && errno != ECONNRESET)
    std::perror("qelvo-meter: send");
}

void SendByte(Line& line, std::uint8_t byte) {
  if (line.cable || line.usbtmc || line.tcpPort >= 0) {
    line.outgoing += static_cast<char>(byte);
    return;
  }
  // Nobody listening, or the line is full: the byte is lost, as on a wire.
  if (write(line.master, &byte, 1) < 0 && errno != EAGAIN && errno != EIO) std::perror("qelvo-meter: write");
}

// The bytes of this pass in the cable's input reports; the Victor cable
// sends a report for each whole frame it has gathered, the BU-86X one for
// each eight bytes.
void FlushLine(Line& line) {
  // On the LAN the bytes of the pass go out together; a full socket loses
  // them, as a wire does.
  if (line.tcpPort >= 0) {
    if (line.client >= 0 && !line.outgoing.empty() &&
        send(line.client, line.outgoing.data(), line.outgoing.size(), MSG_NOSIGNAL | MSG_DONTWAIT) < 0 &&
        errno != EAGAIN && errno != EPIPE && errno != ECONNRESET)
      std::perror("qelvo-meter: send");
    line.outgoing.clear();
    return;
  }
  // An instrument sends each reply line in one message.
  if (line.usbtmc) {
    for (char byte : line.outgoing) {
      line.gathered += byte;
      if (byte != '\n') continue;
      if (line.client >= 0 &&
          send(line.client, line.gathered.data(), line.gathered.size(), MSG_NOSIGNAL | MSG_DONTWAIT) < 0 &&
          errno != EAGAIN && errno != EPIPE && errno != ECONNRESET)
        std::perror("qelvo-meter: send");
      line.gathered.clear();
    }
    line.outgoing.clear();
    return;
  }
  if (!line.cable || line.outgoing.empty()) return;
  if (*line.cable == meter::Cable::Bu86x) {
    for (char byte : line.outgoing) {
      line.gathered += byte;
      if (line.gathered.size() < meter::kBu86xReportLength) continue;
      for (const meter::Report& report : meter::InputReports(*line.cable, line.gathered)) SendMessage(line, 'I', report);
      line.gathered.clear();
    }
  } else if (*line.cable == meter::Cable::Victor) {
    for (char byte : line.outgoing) {
      line.gathered += byte;
      if (line.gathered.size() < meter::kVictorReportLength) continue;
      SendMessage(line, 'I', meter::VictorReport(line.gathered));
      line.gathered.clear();
    }
  } else {
    for (const meter::Report& report : meter::InputReports(*line.cable, line.outgoing)) SendMessage(line, 'I', report);
  }
  line.outgoing.clear();
}

// A new frame begins on the meter's line: what the Victor cable or the
// BU-86X gathered of the last one (a frame torn short, the noise after it)
// is dropped.
void FrameBegins(Line& line) { line.gathered.clear(); }

namespace {

void ShowFeature(const meter::Report& report) {
  std::string text = "feature";
  for (std::uint8_t byte : report) {
    char hex[4];
    std::snprintf(hex, sizeof hex, " %02X", byte);
    text += hex;
  }
  std::fprintf(stderr, "%s\n", text.c_str());
}

}  // namespace

// The program on the line: a new connection is told who the cable is; its
// feature reports are kept and set the cable up; its output reports give
// the bytes returned, which reach the meter once the cable is set up. A
// connection the program closed is let go, and the next one taken.
std::string ServeStandIn(Line& line, const meter::MeterLine& meterLine, const std::string& serial) {
  if (line.client < 0) {
    line.client = accept4(line.listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (line.client < 0) return {};
    line.features.clear();
    line.gathered.clear();
    line.setUp = meter::SetUp({}, meter::SetupExpected(*line.cable, meterLine));
    const std::string identity = meter::IdentityMessage(*line.cable, serial);
    send(line.client, identity.data(), identity.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  }
  std::string received;
  for (;;) {
    std::uint8_t message[1024];
    const ssize_t n = recv(line.client, message, sizeof message, MSG_DONTWAIT);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
      close(line.client);
      line.client = -1;
      line.setUp = false;
      return received;
    }
    if (n <= 0) return received;
    const meter::Report report(message + 1, message + n);
    if (message[0] == 'F') {
      ShowFeature(report);
      line.features.push_back(report);
      line.setUp = meter::SetUp(line.features, meter::SetupExpected(*line.cable, meterLine));
    } else if (message[0] == 'O' && line.setUp) {
      received += meter::OutputBytes(*line.cable, report);
    }
  }
}

// The program on the instrument: a new connection is told who it is, each
// of its messages is a request. A connection the program closed is let
// go, and the next one taken.
std::string ServeUsbtmcStandIn(Line& line, const std::string& serial) {
  if (line.client < 0) {
    line.client = accept4(line.listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (line.client < 0) return {};
    line.gathered.clear();
    const std::string identity = std::string("usbtmc-standin ") + kUsbtmcStandInIds + " " + serial;
    send(line.client, identity.data(), identity.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  }
  return ReceiveFromClient(line);
}

// The descriptor the loop waits on: the terminal, or the stand-in's
// connection or listening socket.
int WaitDescriptor(const Line& line) {
  if (line.cable || line.usbtmc || line.tcpPort >= 0) return line.client >= 0 ? line.client : line.listener;
  return line.master;
}

}  // namespace emulator
