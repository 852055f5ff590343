// Meters for the simulated host: in-process models living in virtual time.
//
// SimMetexMeter answers each request "D" after a delay with a 14-character
// text reply, paced at its baud rate. SimLcdMeter streams the 14-byte
// display-segment frames of the VC820 family at 2400-baud pace without any
// request. Both can be made to misbehave the way real meters and cables do.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "hosts/sim/sim_host.h"
#include "tools/meter_encoding.h"

// Virtual seconds as SimHost nanoseconds.
std::int64_t SimNanos(double seconds);

// A stretch of virtual time [fromSeconds, fromSeconds + seconds).
struct SimWindow {
  double fromSeconds = -1;
  double seconds = 0;
  bool Contains(std::int64_t now) const;
};

// A serial peer whose bytes arrive as scripted; records what the program
// writes. For tests that need the receive buffer in an exact state.
class SimScriptedPort : public SimSerialModel {
 public:
  // The bytes arrive from atSeconds on, bytesPerSecond apart (0: all at once).
  SimScriptedPort& Deliver(std::string_view bytes, double atSeconds, double bytesPerSecond = 0);

  std::string written;
  std::vector<std::int64_t> writeTimes;  // one per byte written

  void Received(const std::uint8_t* data, std::size_t length, std::int64_t now) override;
  std::int64_t NextByteAt(std::int64_t now) override;
  std::size_t Take(std::uint8_t* buffer, std::size_t capacity, std::int64_t now) override;

 private:
  std::deque<std::pair<std::int64_t, std::uint8_t>> pending_;  // ordered by time
};

struct MetexMeterOptions {
  int baud = 9600;                  // bytes take 10 bit times (7 data bits, 2 stop bits)
  double replyDelaySeconds = 0.1;   // from the request to the first byte of the reply
  std::string mode = "DC ";
  std::string unit = "  V";
  // The value of the n-th reply: values[n] cycled when given, otherwise the
  // curve at the virtual time of the request.
  std::vector<double> values;
  std::function<double(double seconds)> curve = [](double) { return 1.234; };
  // When given, the n-th request is answered with replies[n] exactly as
  // written, and requests beyond the list stay unanswered.
  std::vector<std::string> replies;

  // Faults.
  int garbageBytes = 0;   // noise bytes (never a carriage return) before each reply
  int shortEvery = 0;     // every n-th reply loses characters from its middle
  int commaEvery = 0;     // every n-th reply has a decimal comma
  int blankEvery = 0;     // every n-th reply has blank mode and unit fields
  SimWindow silence;      // requests in this stretch stay unanswered
  SimWindow absent;       // the device is gone (unplugged) in this stretch
};

class SimMetexMeter : public SimSerialModel {
 public:
  explicit SimMetexMeter(MetexMeterOptions options = {});

  // What the program sent, and when each request "D" arrived.
  std::string written;
  std::vector<std::int64_t> requestTimes;
  // Replies sent so far, as sent.
  std::vector<std::string> sentReplies;
  LineSettings lastSettings;
  int openCount = 0;

  bool Present(std::int64_t now) override;
  void Opened(const LineSettings& settings, std::int64_t now) override;
  void Received(const std::uint8_t* data, std::size_t length, std::int64_t now) override;
  std::int64_t NextByteAt(std::int64_t now) override;
  std::size_t Take(std::uint8_t* buffer, std::size_t capacity, std::int64_t now) override;

  // Puts bytes on the line from atNanos on, paced at the baud rate, as if
  // the meter sent them unasked.
  void Send(const std::string& bytes, std::int64_t atNanos);

 private:
  std::string ReplyFor(int index, std::int64_t now) const;
  std::int64_t ByteNanos() const;

  MetexMeterOptions options_;
  std::deque<std::pair<std::int64_t, std::uint8_t>> pending_;
  std::int64_t lineFreeAt_ = 0;
  std::uint32_t noise_ = 12345;
};

struct LcdMeterOptions {
  double bytesPerSecond = 240;  // 2400 baud, 8 data bits, 1 stop bit
  // Mode, prefix and unit symbols (the digit fields are taken from the value).
  meter::LcdDisplay symbols;
  std::vector<double> values;   // the n-th frame shows values[n] cycled, when given
  std::function<double(double seconds)> curve = [](double) { return 1.234; };
  // When given, these frames are sent in turn instead of values.
  std::vector<meter::LcdFrameBytes> frames;

  int badDigitEvery = 0;        // every n-th frame shows a pattern that is no digit
  SimWindow silence;            // nothing is sent in this stretch
  SimWindow absent;             // the device is gone in this stretch
  // Bytes a device keeps for the program at most; newer ones are lost.
  std::size_t deviceBufferBytes = 4096;
};

class SimLcdMeter : public SimSerialModel {
 public:
  explicit SimLcdMeter(LcdMeterOptions options = {});

  std::string written;  // anything the program sent (nothing, as a rule)
  LineSettings lastSettings;
  int openCount = 0;

  // The frame with number n of the stream (from 0).
  meter::LcdFrameBytes FrameAt(std::int64_t n) const;

  bool Present(std::int64_t now) override;
  void Opened(const LineSettings& settings, std::int64_t now) override;
  void Received(const std::uint8_t* data, std::size_t length, std::int64_t now) override;
  std::int64_t NextByteAt(std::int64_t now) override;
  std::size_t Take(std::uint8_t* buffer, std::size_t capacity, std::int64_t now) override;

 private:
  // Byte k of the stream (from 0) is on the line at ByteTime(k); the stream
  // runs from virtual time 0 whether or not the port is open.
  std::int64_t ByteTime(std::int64_t k) const;
  std::int64_t BytesBy(std::int64_t now) const;  // bytes sent up to and including now
  bool Sending(std::int64_t k) const;

  LcdMeterOptions options_;
  std::int64_t next_ = 0;  // next stream byte to hand over
};
