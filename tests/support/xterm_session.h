// qelvo in a real xterm (as a VT340, which shows sixel images) on the
// virtual display, driven as a user would and looked at as a user would:
// its window taken as a picture with xwd.
//
// The test stands between the two: qelvo runs on a pseudo-terminal of its
// own, whose output the test reads (to wait for what the program shows) and
// passes on to the xterm, and whose input gets the xterm's answers and the
// keys the test types. The xterm runs in its slave mode (-S) on a second
// pseudo-terminal and sets the sizes in cells and pixels there, which the
// test copies to qelvo's.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/own_environment.h"
#include "support/patience.h"
#include "support/pty_session.h"
#include "support/virtual_display.h"

// An xterm on its own X server starts, and draws, far slower than a
// pseudo-terminal session when every core is busy: it is given three times
// the patience of the other sessions.
inline constexpr auto kXtermPatience = 3 * kPatience;

// A window's pixels as 0xRRGGBB.
struct WindowPicture {
  int width = 0, height = 0;
  std::vector<std::uint32_t> rgb;
  std::string error;  // empty when read

  std::uint32_t At(int x, int y) const { return rgb[static_cast<std::size_t>(y * width + x)]; }
};

namespace xterm_session_detail {

inline std::uint32_t BigEndian32(const std::string& data, std::size_t at) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(data[at])) << 24 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(data[at + 1])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(data[at + 2])) << 8 |
         static_cast<unsigned char>(data[at + 3]);
}

inline int Shift(std::uint32_t mask) {
  int shift = 0;
  while (mask != 0 && !(mask & 1)) {
    mask >>= 1;
    ++shift;
  }
  return shift;
}

inline bool Installed(const std::string& program) { return ::access(program.c_str(), X_OK) == 0; }

}  // namespace xterm_session_detail

// Reads an XWD file of a true-colour window (ZPixmap, 24 or 32 bits a
// pixel), as xwd writes it.
inline WindowPicture ReadXwd(const std::string& path) {
  using xterm_session_detail::BigEndian32;
  WindowPicture picture;
  std::ifstream file(path, std::ios::binary);
  const std::string data((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (data.size() < 100) {
    picture.error = "no XWD file";
    return picture;
  }
  std::uint32_t header[25];
  for (int k = 0; k < 25; ++k) header[k] = BigEndian32(data, static_cast<std::size_t>(4 * k));
  const std::uint32_t headerSize = header[0], format = header[2], width = header[4], height = header[5],
                      byteOrder = header[7], bitsPerPixel = header[11], bytesPerLine = header[12], redMask = header[14],
                      greenMask = header[15], blueMask = header[16], colours = header[19];
  const std::size_t start = headerSize + static_cast<std::size_t>(colours) * 12;
  if (format != 2 || (bitsPerPixel != 32 && bitsPerPixel != 24) ||
      data.size() < start + static_cast<std::size_t>(bytesPerLine) * height) {
    picture.error = "an XWD file of another kind";
    return picture;
  }
  picture.width = static_cast<int>(width);
  picture.height = static_cast<int>(height);
  picture.rgb.resize(static_cast<std::size_t>(width) * height);
  const std::size_t bytes = bitsPerPixel / 8;
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      const std::size_t at = start + static_cast<std::size_t>(y) * bytesPerLine + x * bytes;
      std::uint32_t value = 0;
      for (std::size_t k = 0; k < bytes; ++k) {
        const auto byte = static_cast<std::uint32_t>(static_cast<unsigned char>(data[at + k]));
        value |= byteOrder == 0 ? byte << (8 * k) : byte << (8 * (bytes - 1 - k));  // 0: least significant first
      }
      const auto channel = [&](std::uint32_t mask) {
        return (value & mask) >> xterm_session_detail::Shift(mask) & 0xFF;
      };
      picture.rgb[static_cast<std::size_t>(y) * width + x] =
          channel(redMask) << 16 | channel(greenMask) << 8 | channel(blueMask);
    }
  }
  return picture;
}

class XtermSession {
 public:
  static constexpr const char* kXterm = "/usr/bin/xterm";
  static constexpr const char* kXwd = "/usr/bin/xwd";

  // Whether the programs are there; the reason when not.
  static std::string Missing() {
    if (!xterm_session_detail::Installed(kXterm)) return "xterm is not installed (Debian package xterm)";
    if (!xterm_session_detail::Installed(kXwd)) return "xwd is not installed (Debian package x11-apps)";
    return "";
  }

  // qelvo with `options` (after --display terminal) in `directory`.
  XtermSession(const std::vector<std::string>& options, const std::string& directory) {
    VirtualDisplay& display = VirtualDisplay::Get();
    if (!display.running()) {
      why_ = "no virtual display: " + display.why();
      return;
    }
    int xtermMaster = -1;
    if (::openpty(&xtermMaster, &xtermSide_, nullptr, nullptr, nullptr) != 0) {
      why_ = "no pseudo-terminal for the xterm";
      return;
    }
    termios modes{};
    ::tcgetattr(xtermSide_, &modes);
    ::cfmakeraw(&modes);
    ::tcsetattr(xtermSide_, TCSANOW, &modes);
    std::string name = ::ttyname(xtermSide_);
    const std::string slaveMode = "-S" + name.substr(name.rfind('/') + 1) + "/" + std::to_string(xtermMaster);
    xterm_.pid = ::fork();
    if (xterm_.pid == 0) {
      for (int fd = 3; fd < 1024; ++fd)
        if (fd != xtermMaster) ::close(fd);
      UseOwnEnvironment();
      const char* argv[] = {kXterm,      "-ti",
                            "vt340",     "-u8",
                            "-fa",       "DejaVu Sans Mono:antialias=false",
                            "-fs",       "14",
                            "-geometry", "80x25+0+0",
                            "-bg",       "black",
                            "-fg",       "gray90",
                            "+sb",       slaveMode.c_str(),
                            nullptr};
      ::execv(kXterm, const_cast<char**>(argv));
      ::_exit(127);
    }
    ::close(xtermMaster);
    // The xterm first writes its window's number, then sets the size.
    std::string line;
    const auto deadline = Clock::now() + kXtermPatience;
    while (line.find('\n') == std::string::npos && Clock::now() < deadline && xterm_.Running()) {
      pollfd p{xtermSide_, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      char c = 0;
      if (::read(xtermSide_, &c, 1) == 1) line += c;
    }
    window_ = "0x" + line.substr(0, line.find('\n'));  // in hexadecimal
    winsize size{};
    while (Clock::now() < deadline && (::ioctl(xtermSide_, TIOCGWINSZ, &size) != 0 || size.ws_xpixel == 0))
      usleep(10'000);
    if (line.size() < 2 || size.ws_xpixel == 0) {
      why_ = "the xterm did not start";
      return;
    }
    columns_ = size.ws_col;
    rows_ = size.ws_row;
    xPixels_ = size.ws_xpixel;
    yPixels_ = size.ws_ypixel;
    qelvo_.pid = ::forkpty(&qelvoSide_, nullptr, nullptr, &size);
    if (qelvo_.pid == 0) {
      UseOwnEnvironment("xterm");
      if (::chdir(directory.c_str()) != 0) ::_exit(126);
      std::vector<char*> argv{const_cast<char*>(QELVO_BINARY), const_cast<char*>("--display"),
                              const_cast<char*>("terminal")};
      for (const std::string& option : options) argv.push_back(const_cast<char*>(option.c_str()));
      argv.push_back(nullptr);
      ::execv(QELVO_BINARY, argv.data());
      ::_exit(127);
    }
    relay_ = std::thread([this] { Relay(); });
  }

  ~XtermSession() {
    qelvo_.Stop();
    stop_ = true;
    if (relay_.joinable()) relay_.join();
    xterm_.Stop();
    if (qelvoSide_ >= 0) ::close(qelvoSide_);
    if (xtermSide_ >= 0) ::close(xtermSide_);
  }
  XtermSession(const XtermSession&) = delete;
  XtermSession& operator=(const XtermSession&) = delete;

  // Empty while it runs; why not otherwise.
  const std::string& why() const { return why_; }
  int columns() const { return columns_; }
  int rows() const { return rows_; }
  int xPixels() const { return xPixels_; }
  int yPixels() const { return yPixels_; }

  // Everything qelvo wrote so far.
  std::string Output() {
    std::lock_guard<std::mutex> lock(mutex_);
    return output_;
  }
  std::uint64_t BytesWritten() {
    std::lock_guard<std::mutex> lock(mutex_);
    return output_.size();
  }
  // Waits until `done()` holds (looking every few milliseconds); false when
  // it does not within the patience or qelvo ended.
  template <typename Done>
  bool WaitUntil(Done done) {
    const auto deadline = Clock::now() + kXtermPatience;
    while (!done()) {
      if (Clock::now() >= deadline || !qelvo_.Running()) return done();
      usleep(5000);
    }
    return true;
  }
  // Waits until the text has been shown after what was waited for last
  // (escape sequences and blanks left out).
  bool WaitFor(const std::string& text) {
    std::string wanted;
    for (char c : text)
      if (c != ' ') wanted += c;
    return WaitUntil([&] {
      std::string seen;
      for (char c : WithoutEscapes(Output()))
        if (c != ' ') seen += c;
      const std::size_t at = seen.find(wanted, mark_);
      if (at == std::string::npos) return false;
      mark_ = at + wanted.size();
      return true;
    });
  }
  void Type(const std::string& keys) {
    if (::write(qelvoSide_, keys.data(), keys.size()) != static_cast<ssize_t>(keys.size())) why_ = "keys lost";
  }

  // The xterm's window as it shows now.
  WindowPicture Picture(const std::string& scratchFile) {
    Child xwd;
    xwd.pid = ::fork();
    if (xwd.pid == 0) {
      ::execl(kXwd, "xwd", "-id", window_.c_str(), "-silent", "-out", scratchFile.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    int status = -1;
    ::waitpid(xwd.pid, &status, 0);
    xwd.pid = -1;
    WindowPicture picture = ReadXwd(scratchFile);
    ::unlink(scratchFile.c_str());
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) picture.error = "xwd failed";
    return picture;
  }

 private:
  // Passes qelvo's output to the xterm and the xterm's input (its answers)
  // to qelvo.
  void Relay() {
    char buffer[65536];
    while (!stop_) {
      pollfd fds[2] = {{qelvoSide_, POLLIN, 0}, {xtermSide_, POLLIN, 0}};
      if (::poll(fds, 2, 50) <= 0) continue;
      if (fds[0].revents & (POLLIN | POLLHUP)) {
        const ssize_t n = ::read(qelvoSide_, buffer, sizeof buffer);
        if (n > 0) {
          {
            std::lock_guard<std::mutex> lock(mutex_);
            output_.append(buffer, static_cast<std::size_t>(n));
          }
          for (ssize_t done = 0; done < n;) {
            const ssize_t written = ::write(xtermSide_, buffer + done, static_cast<std::size_t>(n - done));
            if (written <= 0) break;
            done += written;
          }
        } else if (fds[0].revents & POLLHUP) {
          usleep(10'000);  // qelvo has ended; nothing more comes
        }
      }
      if (fds[1].revents & POLLIN) {
        const ssize_t n = ::read(xtermSide_, buffer, sizeof buffer);
        if (n > 0 && ::write(qelvoSide_, buffer, static_cast<std::size_t>(n)) != n) continue;
      }
    }
  }

  std::string why_;
  Child xterm_, qelvo_;
  int xtermSide_ = -1, qelvoSide_ = -1;
  std::string window_;
  int columns_ = 0, rows_ = 0, xPixels_ = 0, yPixels_ = 0;
  std::thread relay_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::string output_;
  std::size_t mark_ = 0;
};
