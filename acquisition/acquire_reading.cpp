// The acquisition cycle: at most one new reading per call from the source
// deviceType selects, into currentValue and the mode and unit texts.
//
// A call never blocks on the port: the loops poll the receive buffer and the
// keyboard and give up one to two seconds after a collection started. A pass
// that finds neither a byte nor a key sleeps until the next tick (or until a
// key or a byte arrives), so waiting for a meter costs no processor time.
#include "acquisition/acquisition.h"

#include "acquisition/lcd_decode.h"
#include "acquisition/metex_reply.h"
#include "time/time_base.h"
#include "state/logger_state.h"
#include "pc/clock.h"
#include "pc/console.h"
#include "pc/serial.h"

namespace {

constexpr int kLcdFrameLength = 14;
constexpr char kCarriageReturn = 13;


// What the key watch saw on one pass.
enum class KeyWatch {
  Quiet,     // no key
  Arrived,   // a new key was read into keyText
  Pending,   // a key waits in keyText for the caller; none was read
  EndCall,   // "J" while the quit question is shown: end the call at once
};

// What one call reads and writes.
struct Call {
  const RunSettings& settings;
  bool quitAsked;
  Reading& reading;
  RunClock& clock;
  Text& keyText;
};

KeyWatch CheckKey(Call& call) {
  Text& keyText = call.keyText;
  static const Text enter(1, kEnter);
  static const Text escape(1, kEscape);
  keyText = UpperCase(keyText);
  const Text& key = keyText;
  if (key == enter || key == escape || key == "Z" || key == "E") return KeyWatch::Pending;
  if (key == "J" && call.quitAsked) return KeyWatch::EndCall;
  // Any other key is replaced (a "J" without the quit question is dropped);
  // the new one is upper-cased by the next watch.
  keyText = PollKey();
  return keyText.empty() ? KeyWatch::Quiet : KeyWatch::Arrived;
}

bool UserStops(const Call& call) { return IsEndKey(call.keyText); }

// Whole tick seconds since the collection started differ by 2 or more; the
// counter starts again at 0 at midnight.
bool TimedOut(std::int32_t collectStart) {
  std::int32_t passed = TickSeconds() - collectStart;
  if (passed < 0) passed += 86400;
  return passed > 1;
}

// End of a pass that read no byte.
void IdlePass(KeyWatch watch) {
  if (watch == KeyWatch::Arrived) return;  // the next watch looks at it at once
  // With a key pending in keyText, a further typed key must not end every
  // sleep at once; the next tick is soon enough for the meter's bytes.
  SleepUntilNextTick(watch == KeyWatch::Quiet);
}

void SendRequest() {
  static const Text request = "D";
  ComWrite(request);
}

// Leaves at most the meter's share of bytes in the receive buffer.
void Drain(const MeterModel& meter) {
  if (meter.protocol == MeterProtocol::Simulation) return;
  while (ComBytesWaiting() > meter.drainKeep) ComReadByte();
}

void AcquireMetex(Call& call, Text& modeOut, Text& unitOut) {
  // The timeout runs from the first collection of the call: a meter that
  // sends nothing but rejected replies must not hold the call (and with it a
  // recording) for ever.
  const std::int32_t collectStart = TickSeconds();
  for (;;) {
    // A new collection.
    Text replyText;
    for (;;) {
      const KeyWatch watch = CheckKey(call);
      if (watch == KeyWatch::EndCall) return;
      bool read = false;
      char lastChar = 0;
      if (ComBytesWaiting() >= 1) {
        lastChar = static_cast<char>(ComReadByte());
        replyText += lastChar;
        read = true;
      }
      if (UserStops(call)) return;
      if (TimedOut(collectStart)) {
        // Recovers from a lost request or reply.
        SendRequest();
        return;
      }
      if (read && lastChar == kCarriageReturn) break;
      if (!read) IdlePass(watch);
    }

    WaitTicks(call.clock, 0);
    // A short reply stands for the last full one (empty before the first).
    const MetexReply reply = ParseMetexReply(replyText, call.reading.previousRaw);
    call.reading.previousRaw = reply.raw;
    modeOut = reply.mode;
    unitOut = reply.unit;
    if (reply.kind == MetexReplyCase::BlankField) continue;  // no request

    WaitTicks(call.clock, 3);
    SendRequest();
    if (reply.kind == MetexReplyCase::InvalidValue) continue;  // collects the answer to this request
    call.reading.currentValue = reply.value;
    return;
  }
}

// After an undecodable frame the frame start is found again from the bytes
// themselves, those of the rejected frame first: a line that carries torn
// frames shows the meter's values again with its next whole frame.
// Returns false when the call ends (a key, the timeout) before one comes.
bool NextWholeFrame(Call& call, LcdFrame& frameBytes, std::int32_t collectStart) {
  LcdFrameAssembler assembler;
  for (int i = 2; i <= kLcdFrameLength; ++i) {
    if (assembler.Feed(static_cast<std::uint8_t>(frameBytes[static_cast<std::size_t>(i)]))) {
      frameBytes = assembler.frame;
      return true;
    }
  }
  for (;;) {
    bool read = false;
    if (ComBytesWaiting() >= 1) {
      read = true;
      if (assembler.Feed(ComReadByte())) {
        frameBytes = assembler.frame;
        return true;
      }
    }
    const KeyWatch watch = CheckKey(call);
    if (watch == KeyWatch::EndCall || UserStops(call) || TimedOut(collectStart)) return false;
    if (!read) IdlePass(watch);
  }
}

// The first frame of a call: a byte with the upper nibble 1, then the 13
// bytes that follow it in arrival order, their upper nibbles not checked.
// Returns false when the call ends (a key, the timeout) before one comes.
bool FirstFrame(Call& call, LcdFrame& frameBytes, std::int32_t collectStart) {
  int indexNibble = 0;
  for (;;) {
    bool read = false;
    if (ComBytesWaiting() >= 1) {
      const std::uint8_t byte = ComReadByte();
      frameBytes[1] = byte;
      indexNibble = byte / 16;
      read = true;
    }
    const KeyWatch watch = CheckKey(call);
    if (watch == KeyWatch::EndCall || UserStops(call) || TimedOut(collectStart)) return false;
    if (indexNibble == 1) break;
    if (!read) IdlePass(watch);
  }
  // Wait until the rest of the frame is in the buffer.
  for (;;) {
    const KeyWatch watch = CheckKey(call);
    if (watch == KeyWatch::EndCall || UserStops(call) || TimedOut(collectStart)) return false;
    if (ComBytesWaiting() >= kLcdFrameLength - 1) break;
    IdlePass(watch);
  }
  for (int i = 2; i <= kLcdFrameLength; ++i) frameBytes[static_cast<std::size_t>(i)] = ComReadByte();
  return true;
}

void AcquireLcdFrame(Call& call, Text& modeOut, Text& unitOut) {
  LcdFrame frameBytes{};
  // The timeout runs from the start of the call, also across the frames
  // after an undecodable one: a display that shows no number (an overload,
  // say) must not hold the call, and with it a recording, for ever.
  const std::int32_t collectStart = TickSeconds();
  if (!FirstFrame(call, frameBytes, collectStart)) return;
  float value = DecodeLcdValue(frameBytes);
  while (value == kUndecodable) {
    if (!NextWholeFrame(call, frameBytes, collectStart)) return;
    value = DecodeLcdValue(frameBytes);
  }
  call.reading.currentValue = value;
  modeOut = LcdModeText(frameBytes);
  unitOut = LcdUnitText(frameBytes);
}

void Simulate(Call& call, Text& modeOut, Text& unitOut) {
  // A value in the middle third of the Y range.
  float d = call.settings.yMax - call.settings.yMin;
  d = d / 3;
  const double r = NextRandom();
  call.reading.currentValue = static_cast<float>(r * d + call.settings.yMin + d);
  static const Text simMode = "Sim";
  static const Text simUnit = " V ";
  modeOut = simMode;
  unitOut = simUnit;
  CheckKey(call);
}

}  // namespace

void SendMeterRequest(MeterType deviceType) {
  if (UsesPort(deviceType)) SendRequest();
}

void AcquireReading(MeterType deviceType, const RunSettings& settings, bool quitAsked, Reading& reading,
                    RunClock& clock, Text& keyText) {
  Call call{settings, quitAsked, reading, clock, keyText};
  Text& modeOut = reading.modeText;
  Text& unitOut = reading.unitText;
  const MeterModel* meter = FindMeterModel(deviceType);
  if (meter == nullptr) return;
  Drain(*meter);
  switch (meter->protocol) {
    case MeterProtocol::MetexReply: AcquireMetex(call, modeOut, unitOut); break;
    case MeterProtocol::LcdFrames: AcquireLcdFrame(call, modeOut, unitOut); break;
    case MeterProtocol::Simulation: Simulate(call, modeOut, unitOut); break;
  }
}
