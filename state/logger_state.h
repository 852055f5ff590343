// The one record of all program state. It lives for the whole run; every
// procedure reads and writes it directly. Start values are the values before
// the first statement of the program flow; StartUpValues() sets the others.
#pragma once

#include <array>
#include <cstdint>

#include "text/text.h"

struct LoggerState {
  std::int16_t deviceType = 0;          // 1-3 Metex, 4 LCD frames, 9 simulation, 99 back
  std::array<std::int16_t, 5> comBase{};  // index 1..4, port addresses read from the BIOS table
  Text comSpec;                         // open text of the meter port, or "Z"
  Text title;
  std::int32_t runSeconds = 0;
  float yMin = 0;
  float yMax = 0;
  std::int32_t intervalSeconds = 0;
  Text timeBase;                        // "U" = clock time on the X axis
  Text keyText;                         // the last key read
  float currentValue = 0;
  Text modeText;
  Text unitText;
  Text previousRaw;                     // last Metex reply of at least 14 characters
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
  std::int32_t sampleCount = 0;
  float lastRecordedValue = 0;
  std::int16_t blinkToggle = 0;         // 0 or -1
  std::int16_t quitState = 0;           // 0 none, 1 question shown, 2 quit confirmed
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
  Text dataFileName;
  Text previousDate;
  std::int16_t screenshotAdopted = 0;
  std::int16_t egaMode = 0;
  std::int16_t errorCount = 0;
};

extern LoggerState logger;

// Step 1 of the program flow.
void StartUpValues();

// Key codes.
inline constexpr char kEnter = 13;
inline constexpr char kEscape = 27;

// "E" or ESC: the keys that end (or, while recording, ask to end).
inline bool IsEndKey(const Text& key) { return key == "E" || (key.size() == 1 && key[0] == kEscape); }
