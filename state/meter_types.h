// The meter types of the device menu: one row per meter, with its key, its
// menu line, its line settings, how much of the receive buffer a reading
// keeps, and how its data is read.
#pragma once

#include <cstdint>
#include <span>

// The number stands in the device menu's confirmation; Back is the "z" of
// the menu.
enum class MeterType : std::int16_t {
  None = 0,
  Metex600 = 1,
  Metex1200 = 2,
  Metex9600 = 3,
  LcdFrames = 4,
  Simulation = 9,
  Back = 99,
};

// How a reading is taken.
enum class MeterProtocol {
  MetexReply,  // request "D", a 14-character text reply ending in CR
  LcdFrames,   // 14-byte display-segment frames, sent without request
  Simulation,  // pseudo-random values, no port
};

struct MeterModel {
  MeterType type;
  char key;                  // the key that chooses it in the device menu
  const char* menuLine;      // UTF-8, as the device menu shows it
  const char* lineSettings;  // speed, parity, data and stop bits of the open text
  std::int32_t drainKeep;    // bytes a reading leaves in the receive buffer
  MeterProtocol protocol;
};

inline constexpr MeterModel kMeterModels[] = {
    {.type = MeterType::Metex600,
     .key = '1',
     .menuLine = " Metex Digital-Multimeter (DMM)  600 Baud  z.B. Metex ME-32       ->  Taste [1]",
     .lineSettings = "600,N,7,2",
     .drainKeep = 14,
     .protocol = MeterProtocol::MetexReply},
    {.type = MeterType::Metex1200,
     .key = '2',
     .menuLine = " Metex Digital-Multimeter (DMM) 1200 Baud  z.B. Metex 3850        ->  Taste [2]",
     .lineSettings = "1200,N,7,2",
     .drainKeep = 14,
     .protocol = MeterProtocol::MetexReply},
    // At 9600 baud four replies may wait.
    {.type = MeterType::Metex9600,
     .key = '3',
     .menuLine = " Metex Digital-Multimeter (DMM) 9600 Baud  z.B. Metex 3860   *    ->  Taste [3]",
     .lineSettings = "9600,N,7,2",
     .drainKeep = 56,
     .protocol = MeterProtocol::MetexReply},
    {.type = MeterType::LcdFrames,
     .key = '4',
     .menuLine = " Voltcraft VC820/VC840, Digitek DT9062/DT4000ZC                   ->  Taste [4]",
     .lineSettings = "2400,N,8,1",
     .drainKeep = 14,
     .protocol = MeterProtocol::LcdFrames},
    {.type = MeterType::Simulation,
     .key = '9',
     .menuLine = " Simulationsmodus mit Zufallszahlen; kein Messgerät erforderlich  ->  [ Enter ]",
     .lineSettings = "",
     .drainKeep = 0,
     .protocol = MeterProtocol::Simulation},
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
  return model != nullptr && model->protocol != MeterProtocol::Simulation;
}
