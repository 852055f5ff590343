// The meter types of the device menu: one row per meter with its key, its
// menu line, its line settings, its request, the pure functions that find
// and parse its frames, and how much of the receive buffer a reading keeps.
// A new family is a row and a recogniser and a parser of its own.
#pragma once

#include <cstdint>

#include "acquisition/lcd_decode.h"
#include "acquisition/meter_frames.h"
#include "acquisition/metex_reply.h"
#include "state/meter_types.h"

struct MeterModel {
  MeterType type = MeterType::None;
  char key = 0;                    // the key that chooses it in the device menu
  const char* menuLine = "";       // UTF-8, as the device menu shows it
  const char* lineSettings = "";   // speed, parity, data and stop bits of the open text
  const char* request = nullptr;   // sent for each reading; nullptr: the meter sends unasked
  // Sent once when the port has been opened, when it differs from `request`:
  // every meter on a port is asked once, and one that sends unasked ignores it.
  const char* firstRequest = nullptr;
  std::int16_t requestPauseTicks = 0;  // clock ticks from a whole reply to the next request
  std::uint8_t dataMask = 0xFF;    // the bits of a received byte that carry data (0x7F: a 7-bit family)
  FindFrame findFrame = nullptr;   // nullptr: no meter on a port (the simulation)
  ParseFrame parseFrame = nullptr;
  std::int32_t drainKeep = 0;      // bytes a reading leaves in the receive buffer
};

inline constexpr MeterModel kMeterModels[] = {
    // Metex: request "D", a 14-character text reply ending in CR.
    {.type = MeterType::Metex600,
     .key = '1',
     .menuLine = " Metex Digital-Multimeter (DMM)  600 Baud  z.B. Metex ME-32       ->  Taste [1]",
     .lineSettings = "600,N,7,2",
     .request = "D",
     .requestPauseTicks = 3,
     .findFrame = FindMetexReply,
     .parseFrame = ReadMetexReply,
     .drainKeep = 14},
    {.type = MeterType::Metex1200,
     .key = '2',
     .menuLine = " Metex Digital-Multimeter (DMM) 1200 Baud  z.B. Metex 3850        ->  Taste [2]",
     .lineSettings = "1200,N,7,2",
     .request = "D",
     .requestPauseTicks = 3,
     .findFrame = FindMetexReply,
     .parseFrame = ReadMetexReply,
     .drainKeep = 14},
    // At 9600 baud four replies may wait.
    {.type = MeterType::Metex9600,
     .key = '3',
     .menuLine = " Metex Digital-Multimeter (DMM) 9600 Baud  z.B. Metex 3860   *    ->  Taste [3]",
     .lineSettings = "9600,N,7,2",
     .request = "D",
     .requestPauseTicks = 3,
     .findFrame = FindMetexReply,
     .parseFrame = ReadMetexReply,
     .drainKeep = 56},
    // VC820 family: 14-byte display-segment frames, sent without request.
    {.type = MeterType::LcdFrames,
     .key = '4',
     .menuLine = " Voltcraft VC820/VC840, Digitek DT9062/DT4000ZC                   ->  Taste [4]",
     .lineSettings = "2400,N,8,1",
     .firstRequest = "D",
     .findFrame = FindLcdFrame,
     .parseFrame = ReadLcdFrame,
     .drainKeep = 14},
    // Pseudo-random values in the middle third of the Y range, no port.
    {.type = MeterType::Simulation,
     .key = '9',
     .menuLine = " Simulationsmodus mit Zufallszahlen; kein Messgerät erforderlich  ->  [ Enter ]"},
};

// The row of the meter a key chooses; nullptr for any other key.
constexpr const MeterModel* MeterForKey(char key) {
  for (const MeterModel& model : kMeterModels)
    if (model.key == key) return &model;
  return nullptr;
}

// The row of a meter type; nullptr for None and Back.
constexpr const MeterModel* FindMeterModel(MeterType type) {
  for (const MeterModel& model : kMeterModels)
    if (model.type == type) return &model;
  return nullptr;
}

// A real meter on a serial port (not the simulation, not a way back).
constexpr bool UsesPort(MeterType type) {
  const MeterModel* model = FindMeterModel(type);
  return model != nullptr && model->findFrame != nullptr;
}
