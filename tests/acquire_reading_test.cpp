// The acquisition cycle on the simulated host: Metex replies, the key watch,
// timeouts, streaming display frames and the simulation, in virtual time.
#include "acquisition/acquisition.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <memory>
#include <utility>
#include <string>
#include <vector>

#include "acquisition/lcd_decode.h"
#include "acquisition/meter_table.h"
#include "acquisition/ut61eplus_decode.h"
#include "state/logger_state.h"
#include "pc/clock.h"
#include "pc/console.h"
#include "pc/serial.h"
#include "hosts/sim/sim_host.h"
#include "tests/support/sim_meters.h"
#include "tools/meter_frames_today.h"

namespace {

constexpr double kTick = 86400.0 / 1573040.0;  // seconds per clock tick
const std::string kMeterPath = "/dev/sim-meter";
const std::string kUt61ePlusAsk(kUt61ePlusRequest, sizeof kUt61ePlusRequest - 1);

// The UT61E+'s reply for a DC voltage, as the emulator sends it.
std::string Ut61ePlusVolts(double volts) { return meter::EncodeUt61ePlusReply(meter::Ut61ePlusDisplayFor(volts)); }

// A meter that answers a request, a UT61E+ on its cable or a Fluke on its
// IR cable: each whole request is answered, 50 ms later and at 9600 baud,
// with the next of its replies; once they are used up it is silent.
class SimAskedMeter : public SimSerialModel {
 public:
  explicit SimAskedMeter(std::vector<std::string> replies, std::string request = kUt61ePlusAsk)
      : replies_(std::move(replies)), request_(std::move(request)) {}

  std::vector<std::int64_t> requestTimes;
  std::vector<std::int64_t> replyEnds;  // when the last byte of each reply is on the line

  void Received(const std::uint8_t* data, std::size_t length, std::int64_t now) override {
    for (std::size_t i = 0; i < length; ++i) {
      heard_ += static_cast<char>(data[i]);
      if (heard_.size() < request_.size() ||
          heard_.compare(heard_.size() - request_.size(), request_.size(), request_) != 0)
        continue;
      heard_.clear();
      const std::size_t index = requestTimes.size();
      requestTimes.push_back(now);
      if (index >= replies_.size()) continue;
      const double at = static_cast<double>(now) / SimHost::kSecond + 0.05;
      line_.Deliver(replies_[index], at, kBytesPerSecond);
      replyEnds.push_back(SimNanos(at + static_cast<double>(replies_[index].size() - 1) / kBytesPerSecond));
    }
  }
  std::int64_t NextByteAt(std::int64_t now) override { return line_.NextByteAt(now); }
  std::size_t Take(std::uint8_t* buffer, std::size_t capacity, std::int64_t now) override {
    return line_.Take(buffer, capacity, now);
  }

 private:
  static constexpr double kBytesPerSecond = 960;
  std::vector<std::string> replies_;
  std::string request_;
  std::string heard_;
  SimScriptedPort line_;
};
const WallTime kStart{2026, 12, 21, 14, 3, 0, 0};

std::string LcdBytes(double value, meter::LcdDisplay symbols = {}) {
  meter::LcdDisplay display = meter::LcdDisplayFor(value);
  display.byte1 = symbols.byte1;
  display.byte10 = symbols.byte10;
  display.byte11 = symbols.byte11;
  display.byte12 = symbols.byte12;
  display.byte13 = symbols.byte13;
  display.byte14 = symbols.byte14;
  const meter::LcdFrameBytes frame = meter::EncodeLcdFrame(display);
  return std::string(frame.begin(), frame.end());
}

class Acquisition : public ::testing::Test {
 protected:
  void SetUp() override { StartHost(kStart); }

  void TearDown() override {
    if (host_) CloseComChannel();
  }

  void StartHost(WallTime start) {
    if (host_) CloseComChannel();
    host_ = std::make_unique<SimHost>(start);
    SetHost(host_.get());
    ResetClock();
    ResetRandom();
    logger = LoggerState{};
  }

  SimHost& host() { return *host_; }

  // Opens the meter of the row `key` chooses on COM1 with the row's line
  // settings.
  void Connect(std::shared_ptr<SimSerialModel> model, char key) {
    const MeterModel* row = MeterForKey(key);
    ASSERT_NE(row, nullptr) << key;
    host().AttachDevice(kMeterPath, std::move(model));
    ClearPortMap();
    MapPortAddress(0x3F8, kMeterPath);
    PokeBios(kPortTableOffset, 0xF8);
    PokeBios(kPortTableOffset + 1, 0x03);
    OpenComChannel(Text("COM1:") + row->lineSettings + ",RS,CS,DS,CD");
    logger.meter.deviceType = TypeOf(*row);
  }

  std::shared_ptr<SimScriptedPort> ConnectScripted(char deviceType) {
    auto port = std::make_shared<SimScriptedPort>();
    Connect(port, deviceType);
    return port;
  }

  void AdvanceTo(double seconds) { host().SleepUntil(SimNanos(seconds), false, false); }

  void Acquire() {
    AcquireReading(logger.meter.deviceType, logger.settings, logger.progress.quitState == QuitState::Asked,
                   logger.reading, logger.clock, logger.keyText);
  }

  // A reading from a UT61E+ that gives `replies` in turn, on a fresh host,
  // asked once when its port was opened; the value before it is 7.5.
  std::shared_ptr<SimAskedMeter> AcquireFromUt61ePlus(std::vector<std::string> replies) {
    return AcquireFromAsked('8', kUt61ePlusAsk, std::move(replies));
  }

  // A reading from the meter of row `key` that answers `request` with
  // `replies` in turn, as above.
  std::shared_ptr<SimAskedMeter> AcquireFromAsked(char key, std::string request, std::vector<std::string> replies) {
    StartHost(kStart);
    auto meter = std::make_shared<SimAskedMeter>(std::move(replies), std::move(request));
    Connect(meter, key);
    SendFirstRequest(logger.meter.deviceType, logger.reading);
    logger.reading.currentValue = 7.5f;
    Acquire();
    return meter;
  }

  LoggerState logger;  // the records a reading is taken with

 private:
  std::unique_ptr<SimHost> host_;
};

// ---------------------------------------------------------------------------
// The drain at the start of each call

TEST_F(Acquisition, DrainKeepsOneReplyOrFrame) {
  struct Case {
    char deviceType;
    int waiting;
    int keptByDrain;
  };
  const Case cases[] = {
      {'1', 20, 14}, {'2', 15, 14}, {'1', 14, 14}, {'3', 20, 20}, {'3', 56, 56}, {'3', 57, 56}, {'3', 100, 56},
  };
  for (const Case& c : cases) {
    StartHost(kStart);
    // Carriage returns only: after the drain the collection takes exactly
    // one of them (a short reply) and ends the call.
    auto port = ConnectScripted(c.deviceType);
    port->Deliver(std::string(static_cast<std::size_t>(c.waiting), '\r'), 0);
    AdvanceTo(0.1);
    Acquire();
    EXPECT_EQ(c.keptByDrain - 1, ComBytesWaiting()) << "type " << c.deviceType << ", " << c.waiting << " waiting";
    EXPECT_EQ("D", port->written) << "type " << c.deviceType << ", " << c.waiting << " waiting";
  }
}

TEST_F(Acquisition, DrainPutsLcdReaderOnTheNewestFrame) {
  // One stray byte with upper nibble 1 in front of a whole frame: without
  // the drain the reader would take it as the frame start.
  auto port = ConnectScripted('4');
  port->Deliver(std::string(1, '\x10') + LcdBytes(2.222), 0);
  AdvanceTo(0.1);
  Acquire();
  EXPECT_EQ(2.222f, logger.reading.currentValue);
  EXPECT_EQ("DC ", logger.reading.modeText);
}

TEST_F(Acquisition, OtherDeviceTypesDoNothing) {
  auto port = ConnectScripted('3');
  port->Deliver(std::string(20, '\r'), 0);
  AdvanceTo(0.1);
  logger.meter.deviceType = MeterType::None;
  logger.reading.currentValue = 7.5f;
  logger.keyText = "x";
  Acquire();
  EXPECT_EQ(20, ComBytesWaiting());
  EXPECT_EQ("", port->written);
  EXPECT_EQ(7.5f, logger.reading.currentValue);
  EXPECT_EQ("x", logger.keyText);
  EXPECT_EQ("", logger.reading.unitText);
}

// ---------------------------------------------------------------------------
// The request

TEST_F(Acquisition, OnlyAMeterThatAnswersARequestIsAsked) {
  const struct {
    char deviceType;
    std::string written;
  } cases[] = {{'1', "D"}, {'2', "D"}, {'3', "D"}, {'4', ""}, {'5', ""},
               {'6', ""},  {'7', ""},  {'8', kUt61ePlusAsk}, {'A', ""}, {'D', "QM\r"}, {'F', "QM\r"}};
  for (const auto& c : cases) {
    StartHost(kStart);
    auto port = ConnectScripted(c.deviceType);
    SendMeterRequest(logger.meter.deviceType);
    EXPECT_EQ(c.written, port->written) << "type " << c.deviceType;
  }
  CloseComChannel();
  SendMeterRequest(MeterType::Simulation);  // no port to write to: nothing happens
  SendMeterRequest(MeterType::None);
}

TEST(KeyWatchRules, WhatTheKeyWatchDoesWithAKey) {
  struct Case {
    Text key;
    bool quitAsked;
    KeyWatchRule rule;
  };
  const Case cases[] = {
      {"\r", false, KeyWatchRule::KeepForCaller}, {"\x1b", false, KeyWatchRule::KeepForCaller},
      {"Z", false, KeyWatchRule::KeepForCaller},   {"E", true, KeyWatchRule::KeepForCaller},
      {"J", true, KeyWatchRule::EndCall},          {"J", false, KeyWatchRule::ReadNext},
      {"N", true, KeyWatchRule::ReadNext},         {"X", false, KeyWatchRule::ReadNext},
      {"", false, KeyWatchRule::ReadNext},         {Text("\0H", 2), false, KeyWatchRule::ReadNext},
  };
  for (const Case& c : cases)
    EXPECT_EQ(KeyWatchFor(c.key, c.quitAsked), c.rule) << "key \"" << c.key << "\", asked " << c.quitAsked;
}

// Once the port is open every meter on it is asked once, a streaming one too
// (it ignores the "D"); the UT61E+ with its own request, binary bytes whole.
TEST_F(Acquisition, EveryMeterOnAPortIsAskedOnceWhenItsPortIsOpened) {
  const struct {
    char deviceType;
    std::string written;
  } cases[] = {{'1', "D"}, {'2', "D"}, {'3', "D"}, {'4', "D"}, {'5', "D"},
               {'6', "D"}, {'7', "D"}, {'8', kUt61ePlusAsk}, {'A', "D"}, {'B', "*IDN?\n"},
               {'C', "*IDN?\n"}, {'D', "QM\r"}, {'F', "QM\r"}};
  for (const auto& c : cases) {
    StartHost(kStart);
    auto port = ConnectScripted(c.deviceType);
    SendFirstRequest(logger.meter.deviceType, logger.reading);
    EXPECT_EQ(c.written, port->written) << "type " << c.deviceType;
  }
  CloseComChannel();
  SendFirstRequest(MeterType::Simulation, logger.reading);
}

// ---------------------------------------------------------------------------
// Metex replies

struct ReplyCase {
  const char* what;
  std::string previousRaw;
  std::string bytes;  // arrive after the call has started
  std::string mode, unit;
  float value;          // 7.5 when the reading is rejected (the value before)
  std::string written;  // requests sent by the call
  std::string previousRawAfter;
};

TEST_F(Acquisition, MetexReplies) {
  const std::string full = "DC  0.123   V\r";
  const ReplyCase cases[] = {
      {"14 characters", "", full, "DC ", "  V", 0.123f, "D", full},
      {"17 characters: the last 14 count", "", "xyzAC  1.500  mV\r", "AC ", " mV", 1.5f, "D", "AC  1.500  mV\r"},
      {"negative", "", "DC -1.250   V\r", "DC ", "  V", -1.25f, "D", "DC -1.250   V\r"},
      {"blank value field: mode and unit shown, asked again", "", "DC          V\r", "DC ", "  V", 7.5f, "DD",
       "DC          V\r"},
      {"first short reply: empty texts, value 0", "", "1.2 V\r", "", "", 0.0f, "D", ""},
      {"short reply: the previous full one again", "DC -2.000   V\r", "1.2 V\r", "DC ", "  V", -2.0f, "D",
       "DC -2.000   V\r"},
      {"a call ends at the first carriage return", "", "ab\rDC  1.000   V\r", "", "", 0.0f, "D", ""},
      // Out of the reply's layout: the previous reply again, as for a short
      // one; nothing of the reply is taken.
      {"two blanks too many: the previous reply again", "DC -2.000   V\r", "DC  1.234     V\r", "DC ", "  V", -2.0f,
       "D", "DC -2.000   V\r"},
      {"comma at position 4: the previous reply again", "DC -2.000   V\r", "DC ,1.234   V\r", "DC ", "  V", -2.0f,
       "D", "DC -2.000   V\r"},
      {"decimal comma: the previous reply again", "AC  1.500  mV\r", "DC  1,234   V\r", "AC ", " mV", 1.5f, "D",
       "AC  1.500  mV\r"},
      {"overload text: shown, asked again", "", "DC " "  OL  " "   V\r", "DC ", "  V", 7.5f, "DD",
       "DC " "  OL  " "   V\r"},
      {"blank mode field: no request, then the timeout's", "", "    1.000   V\r", "   ", "  V", 7.5f, "D",
       "    1.000   V\r"},
      {"blank unit field: no request, then the timeout's", "", "DC  1.000    \r", "DC ", "   ", 7.5f, "D",
       "DC  1.000    \r"},
  };
  for (const ReplyCase& c : cases) {
    StartHost(kStart);
    auto port = ConnectScripted('3');
    port->Deliver(c.bytes, 0.2, 960);
    logger.reading.previousRaw = c.previousRaw;
    logger.reading.currentValue = 7.5f;
    Acquire();
    EXPECT_EQ(c.mode, logger.reading.modeText) << c.what;
    EXPECT_EQ(c.unit, logger.reading.unitText) << c.what;
    EXPECT_EQ(c.value, logger.reading.currentValue) << c.what;
    EXPECT_EQ(c.written, port->written) << c.what;
    EXPECT_EQ(c.previousRawAfter, logger.reading.previousRaw) << c.what;
  }
}

TEST_F(Acquisition, TheRequestFollowsTheReplyAfterThreeTicks) {
  const struct {
    const char* what;
    char deviceType;
    std::string reply;
    std::string request;
    float value;
  } cases[] = {
      {"Metex", '3', "DC  1.000   V\r", "D", 1.0f},
      {"UT61E+", '8', Ut61ePlusVolts(1.5), kUt61ePlusAsk, 1.5f},
      {"Fluke 18x", 'D', "0\rQM,+1.2500 V DC\r", "QM\r", 1.25f},
      {"Fluke 28x", 'F', "0\r-3.000E-3,VDC,NORMAL,NONE\r", "QM\r", -3.0f},
  };
  for (const auto& c : cases) {
    StartHost(kStart);
    auto port = ConnectScripted(c.deviceType);
    port->Deliver(c.reply, 0.5);
    Acquire();
    EXPECT_EQ(c.value, logger.reading.currentValue) << c.what;
    EXPECT_EQ("DC ", logger.reading.modeText) << c.what;
    ASSERT_EQ(c.request, port->written) << c.what;
    const double after = static_cast<double>(port->writeTimes[0]) / SimHost::kSecond - 0.5;
    EXPECT_GT(after, 3 * kTick) << c.what;
    EXPECT_LE(after, 4 * kTick + 1e-6) << c.what;
  }
}

TEST_F(Acquisition, RejectedValueCollectsTheAnswerToTheNextRequest) {
  MetexMeterOptions options;
  options.replies = {"DC   OL     V\r", "DC  2.500   V\r"};
  auto meter = std::make_shared<SimMetexMeter>(options);
  Connect(meter, '3');
  ComWrite("D");
  Acquire();
  EXPECT_EQ(2.5f, logger.reading.currentValue);
  EXPECT_EQ(3u, meter->requestTimes.size());  // first, after the overload, after 2.500
}

TEST_F(Acquisition, SilentMeterTimesOutWithARequest) {
  for (const auto& [deviceType, request] : {std::pair{'1', std::string("D")}, std::pair{'8', kUt61ePlusAsk}}) {
    StartHost(kStart);
    auto port = ConnectScripted(deviceType);
    Acquire();
    EXPECT_EQ(request, port->written) << "type " << deviceType;
    // Whole tick seconds 2 apart: between one and two seconds.
    EXPECT_GT(host().Seconds(), 1.0) << "type " << deviceType;
    EXPECT_LT(host().Seconds(), 2.0 + kTick) << "type " << deviceType;
  }
}

TEST_F(Acquisition, TimeoutAcrossMidnight) {
  StartHost(WallTime{2026, 12, 31, 23, 59, 59, 500'000'000});
  auto port = ConnectScripted('3');
  Acquire();
  EXPECT_EQ("D", port->written);
  EXPECT_LT(host().Seconds(), 3.0);
}

TEST_F(Acquisition, MetexMeterValuesInTurn) {
  struct Case {
    const char* what;
    MetexMeterOptions options;
    std::vector<float> expected;
  };
  MetexMeterOptions plain;
  plain.values = {1.5, 2, 1.25};
  MetexMeterOptions noisy = plain;
  noisy.garbageBytes = 5;
  MetexMeterOptions slow = plain;
  slow.baud = 600;
  MetexMeterOptions shortSecond = plain;
  shortSecond.shortEvery = 2;
  MetexMeterOptions commaSecond = plain;
  commaSecond.commaEvery = 2;
  MetexMeterOptions blankValueSecond = plain;
  blankValueSecond.replies = {"DC  1.500   V\r", "DC          V\r", "DC  2.000   V\r", "DC  1.250   V\r"};
  const Case cases[] = {
      {"plain", plain, {1.5f, 2.0f, 1.25f}},
      {"garbage before each reply", noisy, {1.5f, 2.0f, 1.25f}},
      {"600 baud", slow, {1.5f, 2.0f, 1.25f}},
      {"second reply short: first again", shortSecond, {1.5f, 1.5f, 1.25f}},
      // A comma reply is out of the layout: the previous reply stands for it.
      {"every second reply with a comma", commaSecond, {1.5f, 1.5f, 1.25f}},
      // A display without a number is asked again within the call.
      {"the second reply without a number", blankValueSecond, {1.5f, 2.0f, 1.25f}},
  };
  for (const Case& c : cases) {
    StartHost(kStart);
    auto meter = std::make_shared<SimMetexMeter>(c.options);
    Connect(meter, c.options.baud == 600 ? '1' : '3');
    ComWrite("D");  // the program flow's first request
    for (std::size_t i = 0; i < c.expected.size(); ++i) {
      const double before = host().Seconds();
      Acquire();
      EXPECT_EQ(c.expected[i], logger.reading.currentValue) << c.what << ", reading " << i;
      EXPECT_EQ("DC ", logger.reading.modeText) << c.what << ", reading " << i;
      EXPECT_EQ("  V", logger.reading.unitText) << c.what << ", reading " << i;
      EXPECT_LT(host().Seconds() - before, 1.0) << c.what << ": the reply should end the call";
    }
  }
}

// ---------------------------------------------------------------------------
// UT61E+ replies

// The UT61E+ answers each request once: of several replies left waiting
// (a recording that fell behind) the drain keeps the newest.
TEST_F(Acquisition, Ut61ePlusDrainKeepsTheNewestReply) {
  auto port = ConnectScripted('8');
  port->Deliver(Ut61ePlusVolts(1.0) + Ut61ePlusVolts(2.0) + Ut61ePlusVolts(3.0), 0);
  AdvanceTo(0.1);
  Acquire();
  EXPECT_EQ(3.0f, logger.reading.currentValue);
  EXPECT_EQ(0, ComBytesWaiting());
  EXPECT_EQ(kUt61ePlusAsk, port->written);
}

// An overload is a whole reply without a number: the meter is asked again
// at the request's pace, and the call ends with the next reply's value well
// within the second, the overload's mode and unit shown meanwhile. An
// overload that lasts still lets the call time out.
TEST_F(Acquisition, Ut61ePlusOverloadIsAskedAgainAtTheRequestsPace) {
  const std::string overload = Ut61ePlusVolts(5000);
  auto meter = AcquireFromUt61ePlus({overload, Ut61ePlusVolts(2.5)});
  EXPECT_EQ(2.5f, logger.reading.currentValue);
  EXPECT_EQ("DC ", logger.reading.modeText);
  EXPECT_EQ(" V ", logger.reading.unitText);
  ASSERT_EQ(3u, meter->requestTimes.size());  // the first, after the overload, after 2.5
  // The reply is whole at the tick after its last byte (the loop sleeps
  // through the rest of a reply begun); three ticks later comes the request.
  const double after = static_cast<double>(meter->requestTimes[1] - meter->replyEnds[0]) / SimHost::kSecond;
  EXPECT_GT(after, 3 * kTick);
  EXPECT_LE(after, 5 * kTick + 1e-6);
  EXPECT_LT(host().Seconds(), 1.0) << "the overload waited for the timeout";

  auto overloaded = AcquireFromUt61ePlus(std::vector<std::string>(100, overload));
  EXPECT_EQ(7.5f, logger.reading.currentValue);
  EXPECT_EQ("DC ", logger.reading.modeText);
  EXPECT_GT(overloaded->requestTimes.size(), 5u);
  EXPECT_LE(host().Seconds(), 2.1);
}

// A reply with a wrong sum, cut short or without its head is no reading:
// the call waits out its timeout and asks again, and that request's reply
// is the next call's reading.
TEST_F(Acquisition, Ut61ePlusBrokenReplyIsNoReading) {
  std::string wrongSum = Ut61ePlusVolts(1.25);
  wrongSum[18] = static_cast<char>(wrongSum[18] ^ 0x10);
  const struct {
    const char* what;
    std::string reply;
  } cases[] = {
      {"a wrong sum", wrongSum},
      {"a byte short", Ut61ePlusVolts(1.25).substr(0, 18)},
      {"four bytes lost from its middle", Ut61ePlusVolts(1.25).erase(7, 4)},
      {"its head lost", Ut61ePlusVolts(1.25).substr(2)},
  };
  for (const auto& c : cases) {
    auto meter = AcquireFromUt61ePlus({c.reply, Ut61ePlusVolts(-3.5)});
    EXPECT_EQ(7.5f, logger.reading.currentValue) << c.what;
    EXPECT_EQ(2u, meter->requestTimes.size()) << c.what << ": the first and the timeout's";
    EXPECT_GT(host().Seconds(), 1.0) << c.what;
    Acquire();
    EXPECT_EQ(-3.5f, logger.reading.currentValue) << c.what;
  }
}

// ---------------------------------------------------------------------------
// Fluke replies

// A Fluke's refusal ("1": a syntax error, "2": busy) and its overload carry
// no reading: the meter is asked again at the request's pace, what it
// showed before stays shown, and the call ends with the next reading well
// within the second.
TEST_F(Acquisition, AFlukeReplyWithoutAReadingIsAskedAgainAtTheRequestsPace) {
  const struct {
    const char* what;
    char key;
    std::vector<std::string> replies;
    float value;
    const char* unit;
  } cases[] = {
      {"18x refusal", 'D', {"0\rQM,+1.0000 mV DC\r", "1\r", "2\r", "0\rQM,+2.5000 mV DC\r"}, 2.5f, "mV "},
      {"18x overload", 'D', {"0\rQM,+1.0000 V DC\r", "0\rQM,Out of range. V DC\r", "0\rQM,-3.0000 V DC\r"}, -3.0f,
       " V "},
      {"28x refusal", 'F', {"0\r1.0E-3,VDC,NORMAL,NONE\r", "2\r", "0\r2.5E-3,VDC,NORMAL,NONE\r"}, 2.5f, "mV "},
      {"28x overload", 'F', {"0\r1.0E0,VDC,NORMAL,NONE\r", "0\r+9.99999999E+37,VDC,OL,NONE\r",
                             "0\r-3.0E0,VDC,NORMAL,NONE\r"}, -3.0f, " V "},
  };
  for (const auto& c : cases) {
    auto meter = AcquireFromAsked(c.key, "QM\r", c.replies);
    EXPECT_EQ(1.0f, logger.reading.currentValue) << c.what;
    const double first = host().Seconds();
    Acquire();
    EXPECT_EQ(c.value, logger.reading.currentValue) << c.what;
    EXPECT_EQ("DC ", logger.reading.modeText) << c.what;
    EXPECT_EQ(c.unit, logger.reading.unitText) << c.what;
    EXPECT_EQ(c.replies.size() + 1, meter->requestTimes.size()) << c.what;
    EXPECT_LT(host().Seconds() - first, 1.0) << c.what << ": waited for the timeout";
  }
}

// ---------------------------------------------------------------------------
// The key watch

TEST_F(Acquisition, LowerCaseEEndsTheCallAfterTheNextPass) {
  auto port = ConnectScripted('3');
  host().Keys("e", 0.3);
  Acquire();
  EXPECT_EQ("E", logger.keyText);
  EXPECT_EQ("", port->written);  // ended before the timeout
  EXPECT_LT(host().Seconds(), 0.5);
}

TEST_F(Acquisition, JEndsTheCallOnlyWhileTheQuitQuestionIsShown) {
  for (int quitState : {1, 0}) {
    StartHost(kStart);
    auto port = ConnectScripted('3');
    port->Deliver("DC  1.", 0.1).Deliver("000   V\r", 0.6);
    host().Keys("j", 0.3);
    logger.progress.quitState = static_cast<QuitState>(quitState);
    logger.reading.currentValue = 7.5f;
    Acquire();
    if (quitState == 1) {
      EXPECT_EQ("J", logger.keyText);
      EXPECT_EQ(7.5f, logger.reading.currentValue);
      EXPECT_EQ("", port->written);
      EXPECT_LT(host().Seconds(), 0.6);
    } else {
      EXPECT_EQ("", logger.keyText) << "a J without the question is dropped";
      EXPECT_EQ(1.0f, logger.reading.currentValue);
      EXPECT_EQ("D", port->written);
    }
  }
}

TEST_F(Acquisition, PendingKeys) {
  struct Case {
    const char* what;
    std::string keyBefore;
    std::string keyAfter;
    bool reading;  // the reply is still taken
  };
  const Case cases[] = {
      {"z is upper-cased and stays", "z", "Z", true},
      {"Z stays", "Z", "Z", true},
      {"Enter stays", "\r", "\r", true},
      {"ESC stays and ends the call", "\x1b", "\x1b", false},
      {"E ends the call", "E", "E", false},
      {"another key is replaced", "x", "", true},
  };
  for (const Case& c : cases) {
    StartHost(kStart);
    auto port = ConnectScripted('3');
    port->Deliver("DC  1.000   V\r", 0.3, 960);
    logger.keyText = c.keyBefore;
    logger.reading.currentValue = 7.5f;
    Acquire();
    EXPECT_EQ(c.keyAfter, logger.keyText) << c.what;
    EXPECT_EQ(c.reading ? 1.0f : 7.5f, logger.reading.currentValue) << c.what;
  }
}

TEST_F(Acquisition, KeyTypedWhileAnotherIsPendingWaitsForTheCaller) {
  // The pending Z keeps the watch from reading; the typed x must neither be
  // lost nor keep the call from waiting for the meter.
  auto port = ConnectScripted('3');
  port->Deliver("DC  1.000   V\r", 0.5, 960);
  host().Keys("x", 0.1);
  logger.keyText = "Z";
  Acquire();
  EXPECT_EQ(1.0f, logger.reading.currentValue);
  EXPECT_EQ("Z", logger.keyText);
  EXPECT_EQ("x", PollKey());
}

TEST_F(Acquisition, AKeyThatWakesTheWaitForAFramesRestIsNotLost) {
  // The rest of a frame begun is taken once it has all come; only a key
  // ends the wait for it early. Taken in the pass that read the key, the
  // frame would end the call with the key still lower-case, and an "e" so
  // left is no end key for the caller.
  auto port = ConnectScripted('4');
  const std::string frame = LcdBytes(3.75);
  port->Deliver(frame.substr(0, 1), 0.1).Deliver(frame.substr(1), 0.12);
  host().Keys("e", 0.13);
  Acquire();
  EXPECT_EQ("E", logger.keyText);
}

// ---------------------------------------------------------------------------
// Streaming display frames

TEST_F(Acquisition, LcdFrameWaitsForItsLastBytes) {
  struct Case {
    const char* what;
    double lastByteAt;  // < 0: never
    float value;
  };
  const Case cases[] = {
      {"last byte late", 0.9, 3.75f},
      {"last byte never", -1, 7.5f},
  };
  for (const Case& c : cases) {
    StartHost(kStart);
    auto port = ConnectScripted('4');
    const std::string frame = LcdBytes(3.75);
    port->Deliver(frame.substr(0, 1), 0.1).Deliver(frame.substr(1, 12), 0.2);
    if (c.lastByteAt >= 0) port->Deliver(frame.substr(13), c.lastByteAt);
    logger.reading.currentValue = 7.5f;
    Acquire();
    EXPECT_EQ(c.value, logger.reading.currentValue) << c.what;
    EXPECT_GE(host().Seconds(), c.lastByteAt) << c.what;
    EXPECT_EQ("", port->written) << c.what;
  }
}

TEST_F(Acquisition, UndecodableFramesAreSkipped) {
  // Every third frame shows a blank digit; each call still ends with a
  // value the meter showed.
  LcdMeterOptions options;
  options.values = {1.25, 2.5, 3.75, 5.0, 6.25};
  options.badDigitEvery = 3;
  auto lcd = std::make_shared<SimLcdMeter>(options);
  Connect(lcd, '4');
  for (int call = 0; call < 20; ++call) {
    AdvanceTo(0.5 * call + 0.37);
    logger.reading.currentValue = 7.5f;
    Acquire();
    const float v = logger.reading.currentValue;
    EXPECT_TRUE(v == 1.25f || v == 2.5f || v == 3.75f || v == 5.0f || v == 6.25f) << "call " << call << ": " << v;
  }
}

TEST_F(Acquisition, AStreamThatNeverDecodesStillTimesOut) {
  // An overloaded display sends frames without a number. Each one starts
  // the search anew, but the call still gives up within two seconds, so a
  // recording goes on and records its samples.
  LcdMeterOptions options;
  options.values = {12345};
  auto lcd = std::make_shared<SimLcdMeter>(options);
  Connect(lcd, '4');
  logger.reading.currentValue = 7.5f;
  Acquire();
  EXPECT_EQ(7.5f, logger.reading.currentValue);
  EXPECT_GE(host().Seconds(), 1.0);
  EXPECT_LE(host().Seconds(), 2.1);
}

TEST_F(Acquisition, RejectedMetexRepliesStillTimeOut) {
  // Every reply has a decimal comma: each is rejected after the next
  // request has gone out, and the meter answers that one the same way.
  MetexMeterOptions options;
  options.commaEvery = 1;
  auto metex = std::make_shared<SimMetexMeter>(options);
  Connect(metex, '3');
  ComWrite("D");
  Acquire();
  EXPECT_LE(host().Seconds(), 2.1);
}

TEST_F(Acquisition, LcdStreamFromMidFrame) {
  LcdMeterOptions options;
  options.values = {-4.321};
  options.symbols.byte1 = 0x8;   // AC
  options.symbols.byte11 = 0x8;  // m
  options.symbols.byte13 = 0x4;  // V
  auto lcd = std::make_shared<SimLcdMeter>(options);
  AdvanceTo(0.123);  // the meter has been sending for a while
  Connect(lcd, '4');
  Acquire();
  EXPECT_EQ(-4.321f, logger.reading.currentValue);
  EXPECT_EQ("AC ", logger.reading.modeText);
  EXPECT_EQ("mV ", logger.reading.unitText);
  EXPECT_EQ("", lcd->written);
}

// Frames of the newer meters showing a DC voltage in their volt range.
std::string Fs9922Volts(const char* digits) {
  return std::string("+") + digits + " 1" + std::string("\x30\x00\x00\x80\x00", 5) + "\r\n";
}
std::string Es51922Volts(const char* digits) { return std::string("0") + digits + ";0008" + "0\r\n"; }
std::string Ut71xVolts(const char* digits) { return std::string(digits) + "1121\r\n"; }

// Each byte with its odd-parity bit as bit 7, as some USB-serial adapters
// deliver a 7O1 line.
std::string WithParityBits(std::string bytes) {
  for (char& c : bytes) {
    const auto b = static_cast<unsigned char>(c & 0x7F);
    if (std::popcount(static_cast<unsigned>(b)) % 2 == 0) c = static_cast<char>(b | 0x80);
  }
  return bytes;
}

struct TornStreamCase {
  const char* what;
  char deviceType;
  std::string before, after;  // the frames before and after the display changes
  float valueBefore, valueAfter;
  double bytesPerSecond;      // the line's pace within a frame
  double framesPerSecond;     // as the meter sends them
};

TEST_F(Acquisition, TornFramesAreLeftBehindWithinASecond) {
  // A line that carries torn frames: about one frame in four is cut short
  // at some byte by noise (a fixed pseudo-random choice), never two in a
  // row, the others are whole. The display changes after the first third of seven seconds of
  // frames. One call a second, as in a recording: each call ends with a
  // value the meter showed, and from a second after the change on with the
  // new one. (Taking up the search with a stale frame start after an
  // undecodable frame kept every later frame of the call out of step here.)
  const TornStreamCase cases[] = {
      {"VC820", '4', LcdBytes(1.0), LcdBytes(2.0), 1.0f, 2.0f, 240, 240.0 / 14},
      {"FS9922", '5', Fs9922Volts("1000"), Fs9922Volts("2000"), 1.0f, 2.0f, 240, 240.0 / 14},
      {"ES51922", '6', Es51922Volts("10000"), Es51922Volts("20000"), 1.0f, 2.0f, 1920, 2},
      {"ES51922, parity bits", '6', WithParityBits(Es51922Volts("10000")), WithParityBits(Es51922Volts("20000")), 1.0f,
       2.0f, 1920, 2},
      {"UT71x", '7', Ut71xVolts("10000"), Ut71xVolts("20000"), 1.0f, 2.0f, 240, 240.0 / 11},
      {"UT71x, parity bits", '7', WithParityBits(Ut71xVolts("10000")), WithParityBits(Ut71xVolts("20000")), 1.0f, 2.0f,
       240, 240.0 / 11},
  };
  for (const TornStreamCase& c : cases) {
    SCOPED_TRACE(c.what);
    StartHost(kStart);
    std::uint32_t noise = 65;
    auto next = [&noise] {
      noise = noise * 1103515245u + 12345u;
      return (noise >> 16) & 0x7FFFu;
    };
    auto port = ConnectScripted(c.deviceType);
    const int frames = static_cast<int>(7 * c.framesPerSecond);
    const double change = (frames / 3) / c.framesPerSecond;
    bool torn = false;
    for (int frame = 0; frame < frames; ++frame) {
      const std::string& bytes = frame < frames / 3 ? c.before : c.after;
      torn = !torn && next() % 4 == 0;
      port->Deliver(torn ? bytes.substr(0, 1 + next() % (bytes.size() - 1)) : bytes, frame / c.framesPerSecond,
                    c.bytesPerSecond);
    }
    for (double at : {change - 0.5, change + 1.0, change + 2.0, change + 3.0}) {
      AdvanceTo(at);
      logger.reading.currentValue = 7.5f;
      Acquire();
      const float v = logger.reading.currentValue;
      SCOPED_TRACE(::testing::Message() << "call at " << at - change << " s after the change");
      if (at < change)
        EXPECT_TRUE(v == c.valueBefore || v == c.valueAfter) << v;
      else
        EXPECT_EQ(v, c.valueAfter);
      EXPECT_EQ(logger.reading.modeText, "DC ");
    }
  }
}

// The loop hands each frame that decoded to its row's model hook: the
// VC830's diode frame (its own symbol z1 lit beside the volt) reads as the
// diode's unit there, and as the volt on the key-5 row.
TEST_F(Acquisition, TheRowsModelHookReadsEachFrame) {
  const std::string diode = std::string("+0563 1") + std::string("\x20\x80\x00\x80\x00", 5) + "\r\n";
  for (const auto& [key, unit] : {std::pair{'A', std::string(" \xEB ")}, std::pair{'5', std::string(" V ")}}) {
    StartHost(kStart);
    auto port = ConnectScripted(key);
    port->Deliver(diode + diode, 0.1);
    Acquire();
    EXPECT_EQ(0.563f, logger.reading.currentValue) << key;
    EXPECT_EQ("   ", logger.reading.modeText) << key;
    EXPECT_EQ(unit, logger.reading.unitText) << key;
  }
}

TEST_F(Acquisition, LcdStreamOneCallPerSecond) {
  // As in the recording loop: a second's backlog is drained at each call.
  LcdMeterOptions options;
  options.curve = [](double seconds) { return std::floor(seconds) / 10; };
  auto lcd = std::make_shared<SimLcdMeter>(options);
  Connect(lcd, '4');
  for (int second = 1; second <= 5; ++second) {
    AdvanceTo(second + 0.5);
    Acquire();
    EXPECT_EQ(static_cast<float>(second / 10.0), logger.reading.currentValue) << "second " << second;
  }
}

// ---------------------------------------------------------------------------
// Simulation

TEST_F(Acquisition, SimulationStaysInTheMiddleThird) {
  struct Case {
    float yMin, yMax, low, high;
  };
  const Case cases[] = {{0, 3, 1, 2}, {-6, -3, -5, -4}, {0, 4, 4.0f / 3, 8.0f / 3}};
  for (const Case& c : cases) {
    StartHost(kStart);
    logger.meter.deviceType = MeterType::Simulation;
    logger.settings.yMin = c.yMin;
    logger.settings.yMax = c.yMax;
    for (int i = 0; i < 1000; ++i) {
      Acquire();
      ASSERT_GE(logger.reading.currentValue, c.low) << c.yMin << ".." << c.yMax << " call " << i;
      ASSERT_LT(logger.reading.currentValue, c.high) << c.yMin << ".." << c.yMax << " call " << i;
    }
    EXPECT_EQ("Sim", logger.reading.modeText);
    EXPECT_EQ(" V ", logger.reading.unitText);
    EXPECT_EQ(0.0, host().Seconds()) << "the simulation never waits";
  }
}

TEST_F(Acquisition, SimulationWatchesKeysOnce) {
  logger.meter.deviceType = MeterType::Simulation;
  logger.settings.yMax = 3;
  host().Keys("xe");
  Acquire();
  EXPECT_EQ("x", logger.keyText) << "read, not yet upper-cased";
  Acquire();
  EXPECT_EQ("e", logger.keyText);
  Acquire();
  EXPECT_EQ("E", logger.keyText);
  Acquire();
  EXPECT_EQ("E", logger.keyText);
}

}  // namespace
