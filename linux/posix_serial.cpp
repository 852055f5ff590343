// Serial devices of this machine through termios: USB adapters, legacy
// UARTs, pseudo-terminals.
//
// The line is raw with the speed and framing of the open text, no flow
// control, RTS off and DTR on (many meter cables draw their power from DTR).
// The device is taken for exclusive use. Bytes with a framing error or a
// break arrive marked (PARMRK) and are reported as line errors.
#include "linux/posix_serial.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "pc/failure.h"
#include "text/format.h"

namespace {

struct SpeedEntry {
  int baud;
  speed_t speed;
};

constexpr SpeedEntry kSpeeds[] = {
    {50, B50},     {75, B75},     {110, B110},     {134, B134},     {150, B150},     {200, B200},
    {300, B300},   {600, B600},   {1200, B1200},   {1800, B1800},   {2400, B2400},   {4800, B4800},
    {9600, B9600}, {19200, B19200}, {38400, B38400}, {57600, B57600}, {115200, B115200},
};

speed_t SpeedFor(int baud, const std::string& path) {
  for (const auto& entry : kSpeeds)
    if (entry.baud == baud) return entry.speed;
  RaiseFailure(FailureNumber::IllegalFunctionCall, path + ": no such line speed" + NumberText(baud));
}

std::string ErrnoText(int err) { return std::strerror(err); }

// Why a device could not be opened, from the device's own facts where they
// matter.
[[noreturn]] void RaiseOpenFailure(const std::string& path, int err) {
  throw SerialOpenFailure(path, err, IsPermissionRefusal(err) ? GatherDeviceAccess(path) : DeviceAccess{});
}

class PosixSerialDevice : public SerialDevice {
 public:
  PosixSerialDevice(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  ~PosixSerialDevice() override {
    if (exclusive_) ioctl(fd_, TIOCNXCL);
    close(fd_);
  }
  PosixSerialDevice(const PosixSerialDevice&) = delete;
  PosixSerialDevice& operator=(const PosixSerialDevice&) = delete;

  // One read() takes what has arrived, up to the capacity (unmarking only
  // ever shortens it). A line that hung up shows in that read's result (an
  // error, or 0 at the end of the input) or in the host's wait on the
  // descriptor; it costs no look of its own.
  std::size_t ReadAvailable(std::uint8_t* buffer, std::size_t capacity, bool& lineError) override {
    lineError = false;
    std::uint8_t raw[4096];
    const std::size_t want = capacity < sizeof raw ? capacity : sizeof raw;
    for (;;) {
      const ssize_t got = read(fd_, raw, want);
      if (got < 0) {
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
        RaiseFailure(FailureNumber::DeviceIoError, path_ + ": read failed (" + ErrnoText(errno) + ")");
      }
      // With VMIN 1 an empty port answers EAGAIN; 0 means the line hung up.
      if (got == 0) RaiseFailure(FailureNumber::DeviceIoError, path_ + ": the serial device has gone");
      std::size_t stored = 0;
      for (ssize_t i = 0; i < got; ++i) stored += Unmark(raw[i], buffer + stored, lineError);
      return stored;
    }
  }

  void Write(const std::uint8_t* data, std::size_t length) override {
    std::size_t done = 0;
    while (done < length) {
      const ssize_t put = write(fd_, data + done, length - done);
      if (put >= 0) {
        done += static_cast<std::size_t>(put);
        continue;
      }
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK)
        RaiseFailure(FailureNumber::DeviceIoError, path_ + ": write failed (" + ErrnoText(errno) + ")");
      pollfd wait{fd_, POLLOUT, 0};
      const int ready = poll(&wait, 1, kWriteTimeoutMs);
      if (ready == 0) {
        RaiseDeviceFailure(FailureNumber::DeviceTimeout, DeviceFailureRecord{"COM", 128},
                           path_ + ": the serial device takes no more output");
      }
      if (ready > 0 && (wait.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0)
        RaiseFailure(FailureNumber::DeviceIoError, path_ + ": the serial device has gone");
    }
  }

  int PollHandle() const override { return fd_; }

  // Marks the device for exclusive use until it is closed.
  void TakeExclusive() {
    if (ioctl(fd_, TIOCEXCL) == 0) {
      exclusive_ = true;
      return;
    }
    if (errno != ENOTTY && errno != EINVAL)
      RaiseFailure(FailureNumber::DeviceIoError, path_ + ": cannot take the device (" + ErrnoText(errno) + ")");
  }

 private:
  static constexpr int kWriteTimeoutMs = 2000;

  // PARMRK marks: FF FF is a data byte FF, FF 00 x a byte x received with
  // an error (FF 00 00 a break). Returns how many data bytes were stored.
  std::size_t Unmark(std::uint8_t byte, std::uint8_t* out, bool& lineError) {
    switch (mark_) {
      case 0:
        if (byte == 0xFF) {
          mark_ = 1;
          return 0;
        }
        *out = byte;
        return 1;
      case 1:
        if (byte == 0x00) {
          mark_ = 2;
          return 0;
        }
        mark_ = 0;
        *out = byte;  // FF FF
        return 1;
      default:
        mark_ = 0;
        lineError = true;  // the marked byte itself is dropped
        return 0;
    }
  }

  int fd_;
  std::string path_;
  bool exclusive_ = false;
  int mark_ = 0;  // position inside a PARMRK sequence
};

void SetModemLine(int fd, const std::string& path, unsigned long request, int line) {
  if (ioctl(fd, request, &line) == 0 || errno == ENOTTY || errno == EINVAL) return;
  RaiseFailure(FailureNumber::DeviceIoError, path + ": cannot set the modem lines (" + ErrnoText(errno) + ")");
}

// Pseudo-terminal slaves have the major numbers 136 to 143.
bool IsPseudoTerminal(int fd) {
  struct stat info {};
  if (fstat(fd, &info) != 0 || !S_ISCHR(info.st_mode)) return false;
  const unsigned major = ::major(info.st_rdev);
  return major >= 136 && major <= 143;
}

void Configure(int fd, const std::string& path, const LineSettings& settings) {
  termios line{};
  if (tcgetattr(fd, &line) != 0) {
    const int err = errno;
    if (err == ENOTTY || err == EINVAL) RaiseFailure(FailureNumber::DeviceUnavailable, path + ": not a serial device");
    RaiseFailure(FailureNumber::DeviceIoError, path + ": " + ErrnoText(err));
  }
  // A pseudo-terminal has no data bits: it takes another character size
  // once, reads back its own and refuses the next request. Its size stays.
  const tcflag_t ownSize = line.c_cflag & CSIZE;
  cfmakeraw(&line);
  const speed_t speed = SpeedFor(settings.baud, path);
  cfsetispeed(&line, speed);
  cfsetospeed(&line, speed);

  line.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
  line.c_cflag |= CLOCAL | CREAD;
  switch (settings.dataBits) {
    case 5: line.c_cflag |= CS5; break;
    case 6: line.c_cflag |= CS6; break;
    case 7: line.c_cflag |= CS7; break;
    default: line.c_cflag |= CS8; break;
  }
  if (IsPseudoTerminal(fd)) line.c_cflag = (line.c_cflag & ~static_cast<tcflag_t>(CSIZE)) | ownSize;
  if (settings.stopBits == 2) line.c_cflag |= CSTOPB;
  switch (settings.parity) {
    case 'E': line.c_cflag |= PARENB; break;
    case 'O': line.c_cflag |= PARENB | PARODD; break;
    case 'M': line.c_cflag |= PARENB | PARODD | CMSPAR; break;
    case 'S': line.c_cflag |= PARENB | CMSPAR; break;
    default: break;
  }

  // No software flow control; errors marked, parity never checked. The
  // UART reports framing errors only with INPCK, so it is set where no
  // parity bit is received anyway.
  line.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY | IGNPAR | IGNBRK | BRKINT | ISTRIP | INPCK);
  line.c_iflag |= PARMRK;
  if (settings.parity == 'N') line.c_iflag |= INPCK;
  line.c_cc[VMIN] = 1;  // an empty non-blocking port answers EAGAIN, a hung-up one 0
  line.c_cc[VTIME] = 0;

  if (tcsetattr(fd, TCSANOW, &line) != 0) RaiseFailure(FailureNumber::DeviceIoError, path + ": cannot set the line (" + ErrnoText(errno) + ")");
  termios check{};
  if (tcgetattr(fd, &check) != 0 || cfgetospeed(&check) != speed)
    RaiseFailure(FailureNumber::IllegalFunctionCall, path + ": the device does not take" + NumberText(settings.baud) + " baud");

  // RTS and DTR; a device without modem lines (a pseudo-terminal) has none
  // to set.
  SetModemLine(fd, path, settings.rtsOff ? TIOCMBIC : TIOCMBIS, TIOCM_RTS);
  SetModemLine(fd, path, TIOCMBIS, TIOCM_DTR);
  tcflush(fd, TCIOFLUSH);
}

}  // namespace

bool IsPermissionRefusal(int err) { return err == EACCES || err == EPERM; }

Failure SerialOpenFailure(const std::string& path, int err, const DeviceAccess& access) {
  if (IsPermissionRefusal(err))
    return Failure{FailureNumber::PermissionDenied,
                   path + ": no permission to open the serial device. " + PermissionHint(access)};
  switch (err) {
    case ENOENT:
    case ENODEV:
    case ENXIO:
      return Failure{FailureNumber::DeviceUnavailable, path + ": no such serial device (" + ErrnoText(err) + ")"};
    case EBUSY:
      return Failure{FailureNumber::PathFileAccessError, path + ": the serial device is in use by another program."};
    default:
      return Failure{FailureFromErrno(err), path + ": " + ErrnoText(err)};
  }
}

std::unique_ptr<SerialDevice> OpenPosixSerial(const std::string& path, const LineSettings& settings) {
  return OpenPosixSerial(path, settings, [](int) {});
}

std::unique_ptr<SerialDevice> OpenPosixSerial(const std::string& path, const LineSettings& settings,
                                              const std::function<void(int fd)>& check) {
  const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) RaiseOpenFailure(path, errno);
  auto device = std::make_unique<PosixSerialDevice>(fd, path);  // closes fd on every failure below
  check(fd);

  // Exclusive use: a port another program marked exclusive refuses the open
  // above (EBUSY) except for root, who sees the mark; a port another program
  // holds a lock on refuses the lock.
  int marked = 0;
  if (ioctl(fd, TIOCGEXCL, &marked) == 0 && marked != 0) RaiseOpenFailure(path, EBUSY);
  if (flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) RaiseOpenFailure(path, EBUSY);
  device->TakeExclusive();
  Configure(fd, path, settings);
  return device;
}
