// The acquisition cycle: at most one new reading per call from the meter
// deviceType names, into the reading's value, its quantity and the mode and
// unit texts made from it.
//
// One collection loop serves every meter on a port; its row says what to
// ask, how to find a frame in the bytes and what a frame says. A call never
// blocks on the port: the loop takes bytes from the receive buffer, watches
// the keyboard and gives up one to two seconds after the call began. A pass
// that takes no byte sleeps until the next tick, or until a key or a byte
// arrives, so waiting for a meter costs no processor time; while the rest of
// a frame begun is on the way it sleeps to the next tick without waking for
// each of its bytes. A caller that shows something second by second is told
// of each new second the loop waits through.
#include "acquisition/acquisition.h"

#include "acquisition/meter_table.h"
#include "pc/clock.h"
#include "pc/console.h"
#include "pc/serial.h"
#include "time/time_base.h"

namespace {

// What the key watch saw on one pass.
enum class KeyWatch {
  Quiet,     // no key
  Arrived,   // a new key was read into keyText
  Pending,   // a key waits in keyText for the caller; none was read
  EndCall,   // "J" while the quit question is shown: end the call at once
};

KeyWatch CheckKey(bool quitAsked, Text& keyText) {
  keyText = UpperCase(keyText);
  switch (KeyWatchFor(keyText, quitAsked)) {
    case KeyWatchRule::KeepForCaller: return KeyWatch::Pending;
    case KeyWatchRule::EndCall: return KeyWatch::EndCall;
    case KeyWatchRule::ReadNext: break;
  }
  // The new key is upper-cased by the next watch.
  keyText = PollKey();
  return keyText.empty() ? KeyWatch::Quiet : KeyWatch::Arrived;
}

bool UserStops(const Text& keyText) { return IsEndKey(keyText); }

// Whole tick seconds since the collection started differ by 2 or more; the
// counter starts again at 0 at midnight.
bool TimedOut(std::int32_t collectStart) {
  std::int32_t passed = TickSeconds() - collectStart;
  if (passed < 0) passed += 86400;
  return passed > 1;
}

// End of a pass that took no byte.
void IdlePass(KeyWatch watch, bool frameOnTheWay) {
  if (watch == KeyWatch::Arrived) return;  // the next watch looks at it at once
  // With a key pending in keyText, a further typed key must not end every
  // sleep at once; the next tick is soon enough for the meter's bytes. The
  // rest of a frame begun is all in at a later tick: none of its bytes needs
  // to end the sleep.
  const bool wakeOnKey = watch == KeyWatch::Quiet;
  SleepUntilNextTick(wakeOnKey, wakeOnKey && !frameOnTheWay);
}

bool AsksForReadings(const MeterModel& meter) { return !meter.request.empty(); }

// The meter's request, or the one its row chooses from the meter's memory.
void SendRequest(const MeterModel& meter, const Reading& reading) {
  if (!AsksForReadings(meter)) return;
  ComWrite(Text(meter.nextRequest != nullptr ? meter.nextRequest(reading, TickSeconds()) : meter.request));
}

// Runs the meter's recogniser over the bytes collected and drops the bytes
// before the frame it found or began: they belong to no frame.
FrameSearch Search(const MeterModel& meter, FrameSearchKind kind, Text& collected) {
  FrameSearch search = meter.findFrame(collected, kind);
  collected.erase(0, search.start);
  search.start = 0;
  return search;
}

// Takes what the search needs from the receive buffer: the bytes a frame
// begun still lacks once they have all come, when their number is known,
// otherwise one byte. False when it took none.
//
// The loop sleeps through the arrival of such a block, so a key that woke
// it would otherwise be read in the pass that ends the call, and a lower-case
// "e" left for the caller is no end key: the block waits for the pass after
// a new key, whose watch gives the key its second look.
bool TakeBytes(const MeterModel& meter, const FrameSearch& search, KeyWatch watch, Text& collected) {
  const bool block = search.begun && search.missing > 0;
  if (block && watch == KeyWatch::Arrived) return false;
  const std::int32_t count = block ? static_cast<std::int32_t>(search.missing) : 1;
  if (ComBytesWaiting() < count) return false;
  for (std::int32_t i = 0; i < count; ++i) collected += static_cast<char>(ComReadByte() & meter.dataMask);
  return true;
}

// How the collection goes on after a whole frame.
enum class Next { Done, Collect, Resync };

Next UseFrame(const MeterModel& meter, std::string_view frame, Reading& reading, RunClock& clock) {
  if (AsksForReadings(meter)) WaitTicks(clock, 0);
  FrameReading said = meter.parseFrame(frame, reading.previousRaw);
  reading.previousRaw = said.raw;
  if (said.rawRead) reading.previousRawSeconds = TickSeconds();
  if (said.use == FrameUse::Undecodable) return Next::Resync;
  if (meter.modelHook != nullptr) meter.modelHook(frame, said);
  reading.quantity = said.quantity;
  reading.modeText = said.Mode();
  reading.unitText = said.Unit();
  if (said.use == FrameUse::NoValue) return Next::Collect;  // no request
  if (AsksForReadings(meter)) {
    WaitTicks(clock, meter.requestPauseTicks);
    SendRequest(meter, reading);
  }
  if (said.use == FrameUse::AskAgain) return Next::Collect;  // collects the answer to this request
  reading.currentValue = said.value;
  return Next::Done;
}

void Collect(const MeterModel& meter, bool quitAsked, Reading& reading, RunClock& clock, Text& keyText,
             const std::function<void()>& newSecond) {
  // The timeout runs from the start of the call, across the frames that
  // give no value: a meter that sends nothing but rejected replies, or a
  // display that shows no number (an overload, say), must not hold the call
  // (and with it a recording) for ever.
  const std::int32_t collectStart = TickSeconds();
  std::int32_t second = collectStart;  // the tick second the caller last heard of
  FrameSearchKind kind = FrameSearchKind::First;
  Text collected;
  FrameSearch search = Search(meter, kind, collected);
  for (;;) {
    const KeyWatch watch = CheckKey(quitAsked, keyText);
    if (watch == KeyWatch::EndCall) return;
    const bool took = TakeBytes(meter, search, watch, collected);
    if (UserStops(keyText)) return;
    if (TimedOut(collectStart)) {
      // Recovers from a lost request or reply.
      SendRequest(meter, reading);
      return;
    }
    if (took) search = Search(meter, kind, collected);
    while (search.whole) {
      switch (UseFrame(meter, std::string_view(collected).substr(0, search.length), reading, clock)) {
        case Next::Done: return;
        case Next::Collect: collected.erase(0, search.length); break;
        case Next::Resync:
          // The frame start is found again from the bytes themselves, those
          // of the rejected frame first: a line that carries torn frames
          // shows the meter's values again with its next whole frame.
          collected.erase(0, 1);
          kind = FrameSearchKind::AfterUndecodable;
          break;
      }
      search = Search(meter, kind, collected);
    }
    if (took) continue;
    if (newSecond) {
      const std::int32_t now = TickSeconds();
      if (now != second) {
        second = now;
        newSecond();
      }
    }
    IdlePass(watch, search.begun);
  }
}

void Simulate(const RunSettings& settings, bool quitAsked, Reading& reading, Text& keyText) {
  // A value in the middle third of the Y range.
  float d = settings.yMax - settings.yMin;
  d = d / 3;
  const double r = NextRandom();
  reading.currentValue = static_cast<float>(r * d + settings.yMin + d);
  // Shown in words of its own, as a volt reading.
  static const MeterQuantity simulated = [] {
    MeterQuantity q;
    q.unit = BaseUnit::Volt;
    q.quantity = Quantity::Voltage;
    q.ownWords = true;
    q.ownMode = "Sim";
    q.ownUnit = " V ";
    return q;
  }();
  reading.quantity = simulated;
  reading.modeText = simulated.ownMode;
  reading.unitText = simulated.ownUnit;
  CheckKey(quitAsked, keyText);
}

}  // namespace

void AcquireReading(MeterType deviceType, const RunSettings& settings, bool quitAsked, Reading& reading,
                    RunClock& clock, Text& keyText, const std::function<void()>& newSecond) {
  const MeterModel* meter = FindMeterModel(deviceType);
  if (meter == nullptr) return;
  if (!UsesPort(deviceType)) {
    Simulate(settings, quitAsked, reading, keyText);
    return;
  }
  // At most the meter's share of bytes is left in the receive buffer.
  ComDrainTo(meter->drainKeep);
  Collect(*meter, quitAsked, reading, clock, keyText, newSecond);
}

KeyWatchRule KeyWatchFor(const Text& key, bool quitAsked) {
  static const Text enter(1, kEnter);
  static const Text escape(1, kEscape);
  if (key == enter || key == escape || key == "Z" || key == "E") return KeyWatchRule::KeepForCaller;
  if (key == "J" && quitAsked) return KeyWatchRule::EndCall;
  // Any other key is replaced: a "J" without the quit question is dropped.
  return KeyWatchRule::ReadNext;
}

void SendMeterRequest(MeterType deviceType) {
  const MeterModel* meter = FindMeterModel(deviceType);
  // A meter whose port has been opened again may be another, or in another
  // function: one that is asked in turn is asked as one of which nothing
  // is known, and its answer renews the memory.
  if (meter != nullptr && UsesPort(deviceType)) SendRequest(*meter, Reading{});
}

void SendFirstRequest(MeterType deviceType, Reading& reading) {
  reading.previousRaw.clear();
  reading.previousRawSeconds = 0;
  const MeterModel* meter = FindMeterModel(deviceType);
  if (meter == nullptr || !UsesPort(deviceType)) return;
  if (!meter->firstRequest.empty())
    ComWrite(Text(meter->firstRequest));
  else
    SendRequest(*meter, Reading{});
}
