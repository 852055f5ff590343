/*
 * Plays serial devices to the host in virtual time: bytes have a due time, and Take hands over
 * those due by now while NextByteAt tells when the next one is. The scripted port and the
 * request-driven meter hold a queue ordered by time; for that meter, Received builds a reply with
 * ReplyFor and queues it through Send. The streaming meter has no queue: it works out time and
 * content from a byte's number in an endless stream, and next_ is its read position.
 */
#include "tests/support/sim_meters.h"

#include <algorithm>
#include <climits>
#include <cmath>

std::int64_t SimNanos(double seconds) { return std::llround(seconds * SimHost::kSecond); }

bool SimWindow::Contains(std::int64_t now) const {
  // A negative start, the default, means the window never applies.
  if (fromSeconds < 0) return false;
  return now >= SimNanos(fromSeconds) && now < SimNanos(fromSeconds + seconds);
}

namespace {

// The index counts from 0, so every = 3 picks indexes 2, 5 and 8; 0 picks none.
bool Every(int every, int index) { return every > 0 && (index + 1) % every == 0; }

}  // namespace

// ---------------------------------------------------------------------------
// Scripted bytes

SimScriptedPort& SimScriptedPort::Deliver(std::string_view bytes, double atSeconds, double bytesPerSecond) {
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const double at = atSeconds + (bytesPerSecond > 0 ? static_cast<double>(i) / bytesPerSecond : 0);
    const auto entry = std::make_pair(SimNanos(at), static_cast<std::uint8_t>(bytes[i]));
    // Inserting after entries of equal time keeps bytes that arrive together in their given order,
    // and lets a later call add earlier bytes. The front stays the earliest, which NextByteAt and
    // Take rely on.
    pending_.insert(std::upper_bound(pending_.begin(), pending_.end(), entry,
                                     [](const auto& a, const auto& b) { return a.first < b.first; }),
                    entry);
  }
  return *this;
}

void SimScriptedPort::Received(const std::uint8_t* data, std::size_t length, std::int64_t now) {
  written.append(reinterpret_cast<const char*>(data), length);
  writeTimes.insert(writeTimes.end(), length, now);
}

std::int64_t SimScriptedPort::NextByteAt(std::int64_t) {
  return pending_.empty() ? INT64_MAX : pending_.front().first;
}

std::size_t SimScriptedPort::Take(std::uint8_t* buffer, std::size_t capacity, std::int64_t now) {
  std::size_t count = 0;
  while (count < capacity && !pending_.empty() && pending_.front().first <= now) {
    buffer[count++] = pending_.front().second;
    pending_.pop_front();
  }
  return count;
}

// ---------------------------------------------------------------------------
// Metex

SimMetexMeter::SimMetexMeter(MetexMeterOptions options) : options_(std::move(options)) {}

// At 9600 baud a byte takes 1,041,666 ns, the fraction dropped.
std::int64_t SimMetexMeter::ByteNanos() const { return SimHost::kSecond * 10 / options_.baud; }

bool SimMetexMeter::Present(std::int64_t now) { return !options_.absent.Contains(now); }

void SimMetexMeter::Opened(const LineSettings& settings, std::int64_t now) {
  lastSettings = settings;
  ++openCount;
  // Opening flushes what had arrived; bytes still on the way come through.
  while (!pending_.empty() && pending_.front().first <= now) pending_.pop_front();
}

std::string SimMetexMeter::ReplyFor(int index, std::int64_t now) const {
  // Received has already skipped requests beyond the list, so the index is in range.
  if (!options_.replies.empty()) return options_.replies[static_cast<std::size_t>(index)];
  const double value = options_.values.empty()
                           ? options_.curve(static_cast<double>(now) / SimHost::kSecond)
                           : options_.values[static_cast<std::size_t>(index) % options_.values.size()];
  std::string reply = meter::MetexReply(options_.mode, value, options_.unit);
  if (Every(options_.commaEvery, index)) std::replace(reply.begin(), reply.end(), '.', ',');
  // Blanking relies on the fixed columns of the full reply, so it must come before the shortening
  // below, which moves the unit field from column 10 to 6.
  if (Every(options_.blankEvery, index)) {
    reply.replace(0, 3, "   ");
    reply.replace(10, 3, "   ");
  }
  if (Every(options_.shortEvery, index)) reply.erase(4, 4);
  return reply;
}

void SimMetexMeter::Send(const std::string& bytes, std::int64_t atNanos) {
  // A reply waits until the line is free: 14 bytes at 9600 baud take about 14.6 ms, so one due 5
  // ms after another starts when that one ends. This also keeps the queue in time order with plain
  // appends.
  std::int64_t t = std::max(atNanos, lineFreeAt_);
  for (char c : bytes) {
    pending_.emplace_back(t, static_cast<std::uint8_t>(c));
    t += ByteNanos();
  }
  lineFreeAt_ = t;
}

void SimMetexMeter::Received(const std::uint8_t* data, std::size_t length, std::int64_t now) {
  written.append(reinterpret_cast<const char*>(data), length);
  for (std::size_t i = 0; i < length; ++i) {
    if (data[i] != 'D') continue;
    const int index = static_cast<int>(requestTimes.size());
    // Counted before the checks below, so an unanswered request still uses up its number: with
    // three values and the second request silenced, the third gets values[2].
    requestTimes.push_back(now);
    if (options_.silence.Contains(now)) continue;
    if (!options_.replies.empty() && static_cast<std::size_t>(index) >= options_.replies.size()) continue;
    std::string bytes;
    for (int g = 0; g < options_.garbageBytes; ++g) {
      static const char kNoise[] = "#%&*+/<=>?@^_~!$";
      // The fixed seed repeats the same noise in each run; the upper bits are used because the low
      // bits of such a generator cycle quickly.
      noise_ = noise_ * 1103515245u + 12345u;
      bytes += kNoise[(noise_ >> 16) % (sizeof kNoise - 1)];
    }
    const std::string reply = ReplyFor(index, now);
    sentReplies.push_back(reply);
    Send(bytes + reply, now + SimNanos(options_.replyDelaySeconds));
  }
}

std::int64_t SimMetexMeter::NextByteAt(std::int64_t) {
  return pending_.empty() ? INT64_MAX : pending_.front().first;
}

std::size_t SimMetexMeter::Take(std::uint8_t* buffer, std::size_t capacity, std::int64_t now) {
  std::size_t count = 0;
  while (count < capacity && !pending_.empty() && pending_.front().first <= now) {
    const auto [at, byte] = pending_.front();
    pending_.pop_front();
    // The byte's due time decides, not now: one due at 2 s in an absence from 1 s to 3 s is
    // dropped even if first asked for at 4 s.
    if (options_.absent.Contains(at)) continue;  // sent while unplugged
    buffer[count++] = byte;
  }
  return count;
}

// ---------------------------------------------------------------------------
// VC820 family

SimLcdMeter::SimLcdMeter(LcdMeterOptions options) : options_(std::move(options)) {}

std::int64_t SimLcdMeter::ByteTime(std::int64_t k) const {
  // Computed from k afresh, so rounding errors do not add up over a long stream.
  return std::llround(static_cast<double>(k) * SimHost::kSecond / options_.bytesPerSecond);
}

std::int64_t SimLcdMeter::BytesBy(std::int64_t now) const {
  if (now < 0) return 0;
  // The estimate can be one off, so the loops settle it against ByteTime. At 240 bytes/s byte 2 is
  // due at 8,333,333 ns; the estimate there gives 1, the second loop corrects it to 2, and the
  // count is 3.
  std::int64_t k = static_cast<std::int64_t>(static_cast<double>(now) * options_.bytesPerSecond / SimHost::kSecond);
  while (ByteTime(k) > now) --k;
  while (ByteTime(k + 1) <= now) ++k;
  return k + 1;
}

bool SimLcdMeter::Sending(std::int64_t k) const {
  const std::int64_t at = ByteTime(k);
  return !options_.silence.Contains(at) && !options_.absent.Contains(at);
}

meter::LcdFrameBytes SimLcdMeter::FrameAt(std::int64_t n) const {
  if (!options_.frames.empty()) return options_.frames[static_cast<std::size_t>(n) % options_.frames.size()];
  // The curve is read at the time of the frame's first byte, so all 14 bytes show one value.
  const double value =
      options_.values.empty()
          ? options_.curve(static_cast<double>(ByteTime(n * static_cast<std::int64_t>(meter::kLcdFrameLength))) /
                           SimHost::kSecond)
          : options_.values[static_cast<std::size_t>(n) % options_.values.size()];
  meter::LcdDisplay display = meter::LcdDisplayFor(value);
  const meter::LcdDisplay& s = options_.symbols;
  display.byte1 = s.byte1;
  display.byte10 = s.byte10;
  display.byte11 = s.byte11;
  display.byte12 = s.byte12;
  display.byte13 = s.byte13;
  display.byte14 = s.byte14;
  if (Every(options_.badDigitEvery, static_cast<int>(n))) display.keys[2] = meter::kLcdBlankKey;
  return meter::EncodeLcdFrame(display);
}

bool SimLcdMeter::Present(std::int64_t now) { return !options_.absent.Contains(now); }

void SimLcdMeter::Opened(const LineSettings& settings, std::int64_t now) {
  lastSettings = settings;
  ++openCount;
  // The count of bytes sent is also the number of the first byte still to come.
  next_ = BytesBy(now);  // what was sent before the port was open is gone
}

void SimLcdMeter::Received(const std::uint8_t* data, std::size_t length, std::int64_t) {
  written.append(reinterpret_cast<const char*>(data), length);
}

std::int64_t SimLcdMeter::NextByteAt(std::int64_t) {
  std::int64_t k = next_;
  // Skip the stretches in which nothing is sent.
  for (int guard = 0; guard < 4 && !Sending(k); ++guard) {
    const SimWindow& w = options_.silence.Contains(ByteTime(k)) ? options_.silence : options_.absent;
    // Jumps to the first byte at or after the window's end: for one ending at 2 s at 240 bytes/s,
    // that is byte 480. Another round is needed when that byte falls in the other window.
    k = BytesBy(SimNanos(w.fromSeconds + w.seconds) - 1);
  }
  return ByteTime(k);
}

std::size_t SimLcdMeter::Take(std::uint8_t* buffer, std::size_t capacity, std::int64_t now) {
  const std::int64_t sent = BytesBy(now);
  const auto keep = static_cast<std::int64_t>(options_.deviceBufferBytes);
  // With 4096 kept and 5000 waiting, 904 are skipped, so reading may resume in the middle of a
  // frame.
  if (sent - next_ > keep) next_ = sent - keep;  // the oldest bytes were overwritten
  std::size_t count = 0;
  meter::LcdFrameBytes frame{};
  std::int64_t frameNumber = -1;
  const auto length = static_cast<std::int64_t>(meter::kLcdFrameLength);
  while (count < capacity && next_ < sent) {
    // Advances over unsent bytes too: the stream's numbering runs on through a silence.
    const std::int64_t k = next_++;
    if (!Sending(k)) continue;
    // Builds a frame once per call, also when the call starts inside it; the rest of a split frame
    // is rebuilt from its number next time.
    if (k / length != frameNumber) {
      frameNumber = k / length;
      frame = FrameAt(frameNumber);
    }
    buffer[count++] = frame[static_cast<std::size_t>(k % length)];
  }
  return count;
}
