// A one-minute recording keeps every planned sample and ends on time
// whatever the meter does once the recording has reached a given second:
// it falls silent, shows an overload, or is unplugged. Whole runs through
// the real flow on the simulated host, in virtual time.
#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "flow/program_flow.h"
#include "hosts/sim/sim_host.h"
#include "flow/run.h"
#include "state/logger_state.h"
#include "support/scenario.h"
#include "support/sim_meters.h"
#include "tools/meter_encoding.h"

namespace {

enum class Meter { Metex, Lcd };
enum class Fault {
  Silent,     // nothing more on the line
  Overload,   // Metex replies "OL", LCD frames without a number
  Unplugged,  // the device is gone
};

const char* Name(Meter meter) { return meter == Meter::Metex ? "Metex" : "LCD"; }
const char* Name(Fault fault) {
  switch (fault) {
    case Fault::Silent: return "silent";
    case Fault::Overload: return "overload";
    case Fault::Unplugged: return "unplugged";
  }
  return "?";
}

constexpr double kOverload = 1e6;  // beyond every display

// A meter (Metex at 9600 baud, or the VC820 family at 2400) that turns
// faulty once the recording has reached `fromSecond` of its run time. Until
// then it shows a value that rises by 0.01 a second.
class TurningMeter : public SimSerialModel {
 public:
  // `run` is the run record of the program the meter is connected to.
  TurningMeter(Meter meter, Fault fault, int fromSecond, const Run& run)
      : meter_(meter), fault_(fault), fromSecond_(fromSecond), run_(run) {}

  bool Present(std::int64_t) override { return !(Faulty() && fault_ == Fault::Unplugged); }

  void Received(const std::uint8_t* data, std::size_t length, std::int64_t now) override {
    if (meter_ != Meter::Metex) return;
    for (std::size_t i = 0; i < length; ++i) {
      if (data[i] != 'D') continue;
      if (Faulty() && fault_ == Fault::Silent) continue;
      const double value = Faulty() ? kOverload : Value(now);
      std::int64_t at = std::max(now + SimNanos(0.1), lineFreeAt_);
      for (char c : meter::MetexReply("DC ", value, "V")) {
        pending_.emplace_back(at, static_cast<std::uint8_t>(c));
        at += SimNanos(1.0 / 960);
      }
      lineFreeAt_ = at;
    }
  }

  std::int64_t NextByteAt(std::int64_t now) override {
    if (meter_ == Meter::Metex) return pending_.empty() ? INT64_MAX : pending_.front().first;
    if (Faulty() && fault_ == Fault::Silent) return INT64_MAX;
    return std::max(now, ByteTime(next_));
  }

  std::size_t Take(std::uint8_t* buffer, std::size_t capacity, std::int64_t now) override {
    std::size_t count = 0;
    if (meter_ == Meter::Metex) {
      while (count < capacity && !pending_.empty() && pending_.front().first <= now) {
        buffer[count++] = pending_.front().second;
        pending_.pop_front();
      }
      return count;
    }
    // The frames run on from virtual time 0; a silent meter's bytes are
    // simply not sent.
    const std::int64_t sent = now / SimNanos(1.0 / 240) + 1;
    if (sent - next_ > 4096) next_ = sent - 4096;
    while (count < capacity && next_ < sent) {
      const std::int64_t k = next_++;
      if (Faulty() && fault_ == Fault::Silent) continue;
      const double value = Faulty() ? kOverload : Value(ByteTime(k));
      buffer[count++] = meter::EncodeLcdFrame(meter::LcdDisplayFor(value))[static_cast<std::size_t>(k % 14)];
    }
    return count;
  }

 private:
  // Faulty from the given second of the recording on (the data file exists
  // once the recording has started).
  bool Faulty() const {
    return !run_.logger.files.dataFileName.empty() && run_.logger.clock.elapsedSeconds >= fromSecond_;
  }
  static double Value(std::int64_t now) { return 1.0 + 0.01 * static_cast<double>(now / SimHost::kSecond); }
  static std::int64_t ByteTime(std::int64_t k) { return k * SimNanos(1.0 / 240); }

  Meter meter_;
  Fault fault_;
  int fromSecond_;
  const Run& run_;
  std::deque<std::pair<std::int64_t, std::uint8_t>> pending_;
  std::int64_t lineFreeAt_ = 0;
  std::int64_t next_ = 0;
};

struct EndCase {
  Meter meter;
  Fault fault;
  int fromSecond;
  int interval;
};

std::string Label(const EndCase& c) {
  return std::string(Name(c.meter)) + " " + Name(c.fault) + " from second " + std::to_string(c.fromSecond) +
         ", interval " + std::to_string(c.interval);
}

int SecondsOf(const std::string& row) { return std::stoi(row.substr(0, row.find('\t'))); }

// Runs a one-minute recording of the case and checks its rows, its summary
// and when the final figures came.
void ExpectEveryPlannedSample(const EndCase& c) {
  ::Run run;
  SCOPED_TRACE(Label(c));
  ScratchDirectory dir;
  SimHost host;
  ConnectToCom1(host, std::make_shared<TurningMeter>(c.meter, c.fault, c.fromSecond, run));
  TypeParameters(host, {"1", "", "", std::to_string(c.interval), "", "Ende"});
  host.Keys(c.meter == Meter::Metex ? "3" : "4");
  host.Keys("1");
  host.Keys("\r", 3);  // the start prompt shows the first reading by then
  host.Keys("e", 66);  // leaves the final figures
  host.Keys("n");
  ASSERT_EQ(host.Run([&] { return RunProgram(run); }), 0);

  const std::string file = dir.Read(run.logger.files.dataFileName);
  const std::vector<std::string> rows = DataRows(file);
  const std::size_t planned = static_cast<std::size_t>(60 / c.interval + 1);
  ASSERT_EQ(rows.size(), planned) << file;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_GE(SecondsOf(rows[i]), static_cast<int>(i) * c.interval) << "recorded before it was due: " << rows[i];
    if (i > 0) {
      EXPECT_GE(SecondsOf(rows[i]), SecondsOf(rows[i - 1])) << rows[i];
    }
  }
  EXPECT_NE(file.find("; Mittelwert  "), std::string::npos) << "no summary";

  // The start beep, then the beep of the final figures.
  std::vector<double> beeps;
  for (const SimHost::ToneEvent& tone : host.tones)
    if (tone.frequency == 4000) beeps.push_back(static_cast<double>(tone.at) / SimHost::kSecond);
  ASSERT_GE(beeps.size(), 2u);
  EXPECT_GE(beeps[1] - beeps[0], 59.0);
  EXPECT_LE(beeps[1] - beeps[0], 63.0) << "the final figures came late";
}

TEST(RecordingEnd, MeterSilentFromAnySecond) {
  for (int interval : {1, 7})
    for (Meter meter : {Meter::Metex, Meter::Lcd})
      for (int second = 0; second <= 60; ++second) ExpectEveryPlannedSample({meter, Fault::Silent, second, interval});
}

TEST(RecordingEnd, MeterOverloadedOrUnpluggedToTheEnd) {
  for (int interval : {1, 7})
    for (Meter meter : {Meter::Metex, Meter::Lcd})
      for (Fault fault : {Fault::Overload, Fault::Unplugged})
        for (int second : {0, 30, 55, 59, 60}) ExpectEveryPlannedSample({meter, fault, second, interval});
}

}  // namespace
