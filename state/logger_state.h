// The record of a run's program state, grouped by owner: each record below
// has one writing subsystem, so a procedure is given the records it reads
// (const) and the ones it writes. The program flow owns one for the whole
// run and hands it down its steps. Start values are the values before the
// first statement of the program flow; StartUpValues sets the others.
#pragma once

#include <array>
#include <cstdint>

#include "state/meter_types.h"
#include "text/quantity.h"
#include "text/text.h"

// The meter and its port, chosen in the device and port menus.
struct MeterSetup {
  MeterType deviceType = MeterType::None;
  std::array<std::int16_t, 5> comBase{};  // index 1..4, port addresses read from the BIOS table
  Text comSpec;                           // open text of the meter port
  std::int16_t chosenPort = 0;            // the COM slot chosen in the port menu (1..4), 0 none yet
};

// What the X axis shows: the run time, or the clock time ("U" in the
// parameter dialog).
enum class TimeBase : std::uint8_t { RunTime, ClockTime };

// The run's settings, entered in the parameter dialog.
struct RunSettings {
  Text title;
  std::int32_t runSeconds = 0;
  float yMin = 0;
  float yMax = 0;
  std::int32_t intervalSeconds = 0;
  TimeBase timeBase = TimeBase::RunTime;
};

// The latest reading of the meter (or of the simulation): its value, what
// the display showed with it, and the mode and unit texts made from that.
struct Reading {
  float currentValue = 0;
  MeterQuantity quantity;
  Text modeText;
  Text unitText;
  // What the meter's family keeps from one frame for the next: the last
  // Metex reply of at least 14 characters, the function a SCPI meter last
  // reported (empty: not known).
  Text previousRaw;
  std::int32_t previousRawSeconds = 0;  // the tick second a frame last gave previousRaw
};

// The tick clock's references, the elapsed time and its texts.
struct RunClock {
  std::int16_t tickRefLow = 0;
  std::int16_t tickRefUpper = 0;
  std::int16_t tickWrapStep = 0;
  std::int32_t lastTickSeconds = 0;
  std::int32_t dayOffsetSeconds = 0;
  std::int32_t startSeconds = 0;
  std::int32_t elapsedSeconds = 0;
  std::int32_t previousElapsed = 0;
  Text elapsedText;
  Text clockText;
};

// The phase of everything that alternates once a second while recording
// (the quit question, the Max/Min field); it flips with every new second.
enum class BlinkPhase : std::int16_t { Off = 0, On = -1 };
constexpr BlinkPhase Flipped(BlinkPhase phase) { return phase == BlinkPhase::Off ? BlinkPhase::On : BlinkPhase::Off; }

// The quit question of the recording loop.
enum class QuitState : std::int16_t {
  None = 0,       // not asked
  Asked = 1,      // the question is shown
  Confirmed = 2,  // answered with J: the recording ends
};

// How far the recording has come.
struct RecordingProgress {
  std::int32_t sampleCount = 0;
  float lastRecordedValue = 0;
  BlinkPhase blinkToggle = BlinkPhase::Off;
  QuitState quitState = QuitState::None;
};

// When the next sample is due, in seconds of run time: the first at 0, then
// one every interval. The product is taken in 64 bits: a recording that runs
// on past its planned end must not overflow it.
inline std::int64_t NextSampleDue(const RecordingProgress& progress, const RunSettings& settings) {
  return static_cast<std::int64_t>(progress.sampleCount) * settings.intervalSeconds;
}

// The graphics mode the recording runs in: the 640×350 mode, or the
// 640×200 fallback when the adapter lacks it.
enum class GraphMode : std::int16_t { Fallback200 = 0, Ega350 = 350 };

// Minimum, maximum and mean of the recorded values.
struct Statistics {
  float minValue = 0;
  float maxValue = 0;
  float meanValue = 0;
  float sumValues = 0;
  std::int32_t minAtSeconds = 0;
  std::int32_t maxAtSeconds = 0;
  Text minAtTime;
  Text maxAtTime;
  Text minAtDate;
  Text maxAtDate;
};

// The files of the run.
struct RecordingFiles {
  Text dataFileName;
  Text previousDate;  // system date text of the last data row
  std::int16_t screenshotAdopted = 0;
  Text pictureFileName;  // MMDDhhmm.png once the picture of the final graph is written
};

struct LoggerState {
  MeterSetup meter;
  RunSettings settings;
  Text keyText;  // the last key read; every polling loop writes it
  Reading reading;
  RunClock clock;
  RecordingProgress progress;
  Statistics stats;
  RecordingFiles files;
  GraphMode egaMode = GraphMode::Fallback200;
  std::int16_t errorCount = 0;  // failures caught while waiting for data
};

// The values every run starts from.
void StartUpValues(LoggerState& logger);

// Key codes.
inline constexpr char kEnter = 13;
inline constexpr char kEscape = 27;

// "E" or ESC: the keys that end (or, while recording, ask to end).
inline bool IsEndKey(const Text& key) { return key == "E" || (key.size() == 1 && key[0] == kEscape); }
