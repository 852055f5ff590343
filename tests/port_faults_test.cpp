// Faults of the meter's port that a real set-up meets, on the simulated host
// in virtual time: a meter that comes back before its port can be opened, an
// error log that cannot be written, a different device under the meter's
// path, and a port that cannot be opened again while waiting for data.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "flow/program_flow.h"
#include "flow/traps.h"
#include "hosts/sim/sim_host.h"
#include "pc/failure.h"
#include "flow/run.h"
#include "state/logger_state.h"
#include "support/scenario.h"
#include "support/sim_meters.h"

namespace {

using ::testing::HasSubstr;

// A time-valued meter (Metex: the virtual time of each request; VC820: the
// whole second) that is unplugged for a stretch and, once back, refuses to
// be opened for a while as a port held by another program or not yet
// accessible does. It can also come back as another device.
class ReturningMeter : public SimSerialModel {
 public:
  struct Plan {
    bool lcd = false;
    SimWindow away;                  // unplugged
    SimWindow refused;               // back, but its open fails with `refusal`
    FailureNumber refusal = FailureNumber::PathFileAccessError;
    double strangerFrom = -1;        // from then on another device is under the path
  };

  explicit ReturningMeter(Plan plan) : plan_(plan) {
    if (plan.lcd) {
      LcdMeterOptions options;
      options.curve = [](double seconds) { return std::floor(seconds); };
      lcd_ = std::make_shared<SimLcdMeter>(options);
    } else {
      MetexMeterOptions options;
      options.curve = [](double seconds) { return seconds; };
      metex_ = std::make_shared<SimMetexMeter>(options);
    }
  }

  bool Present(std::int64_t now) override { return !plan_.away.Contains(now); }
  std::string Identity(std::int64_t now) override {
    return plan_.strangerFrom >= 0 && now >= SimNanos(plan_.strangerFrom) ? "stranger" : "meter";
  }
  void Opened(const LineSettings& settings, std::int64_t now) override {
    ++opens;
    if (plan_.refused.Contains(now)) RaiseFailure(plan_.refusal, "refused");
    Inner().Opened(settings, now);
  }
  void Received(const std::uint8_t* data, std::size_t length, std::int64_t now) override {
    if (Identity(now) == "stranger") strangerGot.append(reinterpret_cast<const char*>(data), length);
    Inner().Received(data, length, now);
  }
  std::int64_t NextByteAt(std::int64_t now) override { return Inner().NextByteAt(now); }
  std::size_t Take(std::uint8_t* buffer, std::size_t capacity, std::int64_t now) override {
    return Inner().Take(buffer, capacity, now);
  }

  int opens = 0;
  std::string strangerGot;  // what the program wrote to the other device

 private:
  SimSerialModel& Inner() { return plan_.lcd ? static_cast<SimSerialModel&>(*lcd_) : *metex_; }
  Plan plan_;
  std::shared_ptr<SimLcdMeter> lcd_;
  std::shared_ptr<SimMetexMeter> metex_;
};

struct Recorded {
  int exitCode = -1;
  std::vector<std::string> rows;
  std::vector<std::string> log;
  ErrorLogLosses lostLogLines;
};

// A one-minute recording at one second; ended from the final figures.
Recorded RecordMinute(const std::shared_ptr<ReturningMeter>& meter, bool lcd, ScratchDirectory& dir) {
  ::Run program;
  SimHost host;
  ConnectToCom1(host, meter);
  TypeParameters(host, {"1", "", "100", "1", "", "Port"});
  host.Keys(lcd ? "4" : "3");
  host.Keys("1");
  host.Keys("\r", 1.0);
  host.Keys("e", 66);
  host.Keys("n");
  Recorded run;
  run.exitCode = host.Run([&] { return RunProgram(program); });
  run.rows = DataRows(dir.Read(program.logger.files.dataFileName));
  run.log = FileLines(dir.Read("fehler.txt"));
  run.lostLogLines = program.traps.logLosses;
  return run;
}

double ValueOf(const std::string& row) { return std::stod(row.substr(row.find('\t') + 1)); }

// When the first reading taken after `usable` (virtual seconds) was taken
// at the latest: a Metex meter's value is the time of the request it
// answers, a VC820 frame's the whole second it was sent in; -1 when none.
double FirstFreshReading(const Recorded& run, double usable, bool lcd) {
  for (const std::string& row : run.rows)
    if (ValueOf(row) >= std::floor(usable)) return ValueOf(row) + (lcd ? 1.0 : 0.2);
  return -1;
}

TEST(MeterBack, ReadingsResumeOnceThePortOpensAgain) {
  struct Case {
    const char* what;
    bool lcd;
    FailureNumber refusal;
    int logged;  // the failure number of the log lines while refused
  };
  const Case cases[] = {
      {"Metex, only unplugged", false, FailureNumber::DeviceUnavailable, 57},
      {"Metex, held by another program", false, FailureNumber::PathFileAccessError, 75},
      {"Metex, no permission yet", false, FailureNumber::PermissionDenied, 70},
      {"VC820, only unplugged", true, FailureNumber::DeviceUnavailable, 57},
      {"VC820, held by another program", true, FailureNumber::PathFileAccessError, 75},
      {"VC820, no permission yet", true, FailureNumber::PermissionDenied, 70},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDirectory dir;
    ReturningMeter::Plan plan;
    plan.lcd = c.lcd;
    plan.away = SimWindow{20, 5};
    plan.refused = SimWindow{25, c.refusal == FailureNumber::DeviceUnavailable ? 0.0 : 5.0};
    plan.refusal = c.refusal;
    auto meter = std::make_shared<ReturningMeter>(plan);
    const Recorded run = RecordMinute(meter, c.lcd, dir);
    ASSERT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.rows.size(), 61u) << "a row for every due sample";
    ASSERT_FALSE(run.log.empty());
    int refusedLines = 0;
    for (const std::string& line : run.log) refusedLines += line.find("Nr " + std::to_string(c.logged) + " ;") != std::string::npos;
    EXPECT_GE(refusedLines, 3) << "the reason is logged";
    // Readings are fresh again within two seconds of the port opening.
    const double usable = plan.refused.fromSeconds + plan.refused.seconds;
    const double fresh = FirstFreshReading(run, usable, c.lcd);
    ASSERT_GE(fresh, usable);
    EXPECT_LE(fresh - usable, 2.0) << "resumed " << fresh - usable << " s after the port could be opened";
  }
}

TEST(MeterBack, AnErrorLogThatCannotBeWrittenDoesNotEndTheRecording) {
  ScratchDirectory dir;
  std::filesystem::create_directory(dir.path() + "/fehler.txt");  // not a file
  ReturningMeter::Plan plan;
  plan.away = SimWindow{20, 5};
  const Recorded run = RecordMinute(std::make_shared<ReturningMeter>(plan), false, dir);
  ASSERT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.rows.size(), 61u);
  EXPECT_GE(run.lostLogLines.lines, 4);
  EXPECT_THAT(run.lostLogLines.why, HasSubstr("Path/File access error"));
}

TEST(MeterBack, ADifferentDeviceUnderThePathIsNeverTouched) {
  ScratchDirectory dir;
  ReturningMeter::Plan plan;
  plan.away = SimWindow{20, 5};
  plan.strangerFrom = 22;  // another adapter gets the meter's name
  auto meter = std::make_shared<ReturningMeter>(plan);
  const Recorded run = RecordMinute(meter, false, dir);
  ASSERT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.rows.size(), 61u);
  EXPECT_EQ(meter->opens, 1) << "only the first open, of the meter itself";
  EXPECT_EQ(meter->strangerGot, "");
  // Away to the end: every reading from the unplug on is logged.
  EXPECT_GE(run.log.size(), 30u);
}

// While waiting for data, a port that cannot be opened again ends the
// program with that failure, never with a later one of a port not open.
TEST(WaitingForData, APortThatCannotBeOpenedAgainEndsWithItsOwnFailure) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, double>> keys;  // after the parameters, with their delays
  };
  const Case cases[] = {
      {"unplugged on the waiting screen", {{"3", 0}, {"1", 0}}},
      {"gone when chosen again after z at the start prompt", {{"3", 0}, {"1", 0}, {"z", 1.5}, {"3", 3}, {"1", 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDirectory dir;
    SimHost host;
    const bool waiting = c.keys.size() == 2;
    MetexMeterOptions options;
    options.absent = SimWindow{waiting ? 0.5 : 4.0, 1e6};
    if (waiting) options.silence = SimWindow{0, 1e6};
    ConnectToCom1(host, std::make_shared<SimMetexMeter>(options));
    TypeParameters(host, {"1", "", "", "", "", "Weg"});
    for (const auto& [keys, delay] : c.keys) host.Keys(keys, delay);
    host.Check(
        [](SimHost& h) {
          EXPECT_THAT(h.ScreenText(), HasSubstr("Device unavailable"));
          EXPECT_THAT(h.ScreenText(), Not(HasSubstr("Bad file name or number")));
          EXPECT_THAT(h.ScreenText(), HasSubstr("Hit any key to return to system"));
        },
        3.0);
    host.Keys(" ");
    EXPECT_EQ(host.Run(RunProgram), 255);
    EXPECT_EQ(CountTones(host, 200), 1) << "ended at the first failure";
  }
}

}  // namespace
