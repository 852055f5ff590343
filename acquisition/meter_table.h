// The meters of the device menu: one row per meter with its key, its menu
// line and confirmation, its line settings, its request, the pure functions
// that find and parse its frames, what its model adds to a frame's reading,
// and how much of the receive buffer a reading keeps. The row is the one
// place of its meter: the program's records name it by its key, and the
// menu, the confirmation and the published status are drawn from it. A new
// family is a row and a recogniser and a parser of its own.
#pragma once

#include <cstdint>
#include <string_view>

#include "acquisition/bm86x_decode.h"
#include "acquisition/es51922_decode.h"
#include "acquisition/fluke_reply.h"
#include "acquisition/fs9922_decode.h"
#include "acquisition/lcd_decode.h"
#include "acquisition/meter_frames.h"
#include "acquisition/metex_reply.h"
#include "acquisition/scpi_reply.h"
#include "acquisition/ut61eplus_decode.h"
#include "acquisition/ut71x_decode.h"
#include "state/meter_types.h"

// Where a meter's line stands in the device menu: in the first list, or in
// the block of newer meters below it.
enum class MenuBlock { First, Newer };

// What a meter's model makes of a frame that its family's parser decoded,
// where the model shows a symbol of its own in the family's frames.
using ModelHook = void (*)(std::string_view frame, FrameReading& reading);

// The request that follows, for a meter that is asked different things in
// turn: chosen from the meter's memory in the reading at tick second `now`.
using NextRequest = std::string_view (*)(const Reading& reading, std::int32_t now);

struct MeterModel {
  // The key that chooses it in the device menu, and by which the records
  // name it: a digit, or an upper-case letter that neither the menu nor
  // another screen reads (KeyFitsTheMenu below); the menu takes a letter
  // in either case.
  char key = 0;
  // What the confirmation shows after "gewählt  =>"; empty: the key as the
  // user typed it.
  const char* confirmation = "";
  bool enterChooses = false;       // Enter chooses it too (the simulation)
  const char* publishName = "";    // UTF-8, the meter as a broker's subscribers are told of it
  // The short name an option or a settings file chooses it by (lower case,
  // no blanks), as the meter emulator's --type names its family; empty: by
  // its key only.
  const char* optionName = "";
  const char* menuLine = "";       // UTF-8, as the device menu shows it
  MenuBlock menuBlock = MenuBlock::First;
  const char* lineSettings = "";   // speed, parity, data and stop bits of the open text
  // The bytes sent for each reading, binary ones too; empty: the meter
  // sends unasked.
  std::string_view request = {};
  // Chooses each request in place of `request` (which then only says that
  // the meter is asked); nullptr: `request` every time.
  NextRequest nextRequest = nullptr;
  // Sent once when the port has been opened, when it differs from `request`:
  // every meter on a port is asked once, and one that sends unasked ignores it.
  std::string_view firstRequest = {};
  std::int16_t requestPauseTicks = 0;  // clock ticks from a whole reply to the next request
  std::uint8_t dataMask = 0xFF;    // the bits of a received byte that carry data (0x7F: a 7-bit family)
  FindFrame findFrame = nullptr;   // nullptr: no meter on a port (the simulation)
  ParseFrame parseFrame = nullptr;
  ModelHook modelHook = nullptr;   // called after parseFrame on a frame that decoded; nullptr: none
  std::int32_t drainKeep = 0;      // bytes a reading leaves in the receive buffer
};

inline constexpr MeterModel kMeterModels[] = {
    // Metex: request "D", a 14-character text reply ending in CR.
    {.key = '1',
     .confirmation = "1",
     .publishName = "Metex 600 Baud",
     .optionName = "metex600",
     .menuLine = " Metex Digital-Multimeter (DMM)  600 Baud  z.B. Metex ME-32       ->  Taste [1]",
     .lineSettings = "600,N,7,2",
     .request = "D",
     .requestPauseTicks = 3,
     .findFrame = FindMetexReply,
     .parseFrame = ReadMetexReply,
     .drainKeep = 14},
    {.key = '2',
     .confirmation = "2",
     .publishName = "Metex 1200 Baud",
     .optionName = "metex1200",
     .menuLine = " Metex Digital-Multimeter (DMM) 1200 Baud  z.B. Metex 3850        ->  Taste [2]",
     .lineSettings = "1200,N,7,2",
     .request = "D",
     .requestPauseTicks = 3,
     .findFrame = FindMetexReply,
     .parseFrame = ReadMetexReply,
     .drainKeep = 14},
    // At 9600 baud four replies may wait.
    {.key = '3',
     .confirmation = "3",
     .publishName = "Metex 9600 Baud",
     .optionName = "metex9600",
     .menuLine = " Metex Digital-Multimeter (DMM) 9600 Baud  z.B. Metex 3860   *    ->  Taste [3]",
     .lineSettings = "9600,N,7,2",
     .request = "D",
     .requestPauseTicks = 3,
     .findFrame = FindMetexReply,
     .parseFrame = ReadMetexReply,
     .drainKeep = 56},
    // VC820 family: 14-byte display-segment frames, sent without request.
    {.key = '4',
     .confirmation = "4",
     .publishName = "VC820/VC840 (FS9721)",
     .optionName = "vc820",
     .menuLine = " Voltcraft VC820/VC840, Digitek DT9062/DT4000ZC                   ->  Taste [4]",
     .lineSettings = "2400,N,8,1",
     .firstRequest = "D",
     .findFrame = FindLcdFrame,
     .parseFrame = ReadLcdFrame,
     .drainKeep = 14},
    // The newer meters on the UT-D02 RS-232 cable (or a USB-serial adapter
    // behind it), which takes its power from DTR: display frames sent
    // unasked, each ending in CR LF; like every meter on a port they are
    // asked once, which they ignore. The 7-bit families' parity bit is
    // stripped, as some USB-serial adapters deliver it as bit 7.
    {.key = '5',
     .confirmation = "5",
     .publishName = "UT61B/C/D (FS9922)",
     .optionName = "fs9922",
     .menuLine = " UNI-T UT61B/C/D u.a. (FS9922)                   2400 Baud        ->  Taste [5]",
     .menuBlock = MenuBlock::Newer,
     .lineSettings = "2400,N,8,1",
     .firstRequest = "D",
     .findFrame = FindFs9922Frame,
     .parseFrame = ReadFs9922Frame,
     .drainKeep = static_cast<std::int32_t>(kFs9922FrameLength)},
    {.key = '6',
     .confirmation = "6",
     .publishName = "UT61E (ES51922)",
     .optionName = "es51922",
     .menuLine = " UNI-T UT61E (ES51922)                          19200 Baud        ->  Taste [6]",
     .menuBlock = MenuBlock::Newer,
     .lineSettings = "19200,O,7,1",
     .firstRequest = "D",
     .dataMask = 0x7F,
     .findFrame = FindEs51922Frame,
     .parseFrame = ReadEs51922Frame,
     .drainKeep = static_cast<std::int32_t>(kEs51922FrameLength)},
    {.key = '7',
     .confirmation = "7",
     .publishName = "UT71x (UT71A-E, VC920/VC940/VC960)",
     .optionName = "ut71x",
     .menuLine = " UNI-T UT71A-E, Voltcraft VC920/VC940/VC960      2400 Baud        ->  Taste [7]",
     .menuBlock = MenuBlock::Newer,
     .lineSettings = "2400,O,7,1",
     .firstRequest = "D",
     .dataMask = 0x7F,
     .findFrame = FindUt71xFrame,
     .parseFrame = ReadUt71xFrame,
     .drainKeep = static_cast<std::int32_t>(kUt71xFrameLength)},
    // The UT61E+ family on the CP2110 USB-HID cable UT-D09: a reading's
    // reply for each request, at most one of them waiting. An overload is
    // asked again at the request's pace.
    {.key = '8',
     .confirmation = "8",
     .publishName = "UT61E+ / UT161",
     .optionName = "ut61eplus",
     .menuLine = " UNI-T UT61E+, UT161 (USB-Kabel UT-D09)          9600 Baud        ->  Taste [8]",
     .menuBlock = MenuBlock::Newer,
     .lineSettings = "9600,N,8,1",
     .request = std::string_view(kUt61ePlusRequest, sizeof kUt61ePlusRequest - 1),
     .requestPauseTicks = 3,
     .findFrame = FindUt61ePlusReply,
     .parseFrame = ReadUt61ePlusReply,
     .drainKeep = static_cast<std::int32_t>(kUt61ePlusReplyLength)},
    // The VC830 sends the frames of the key-5 family and shows its diode
    // test with a symbol of its own, which its hook reads.
    {.key = 'A',
     .publishName = "Voltcraft VC830 (FS9922)",
     .optionName = "vc830",
     .menuLine = " Voltcraft VC830 (FS9922)                        2400 Baud        ->  Taste [A]",
     .menuBlock = MenuBlock::Newer,
     .lineSettings = "2400,N,8,1",
     .firstRequest = "D",
     .findFrame = FindFs9922Frame,
     .parseFrame = ReadFs9922Frame,
     .modelHook = Vc830DiodeHook,
     .drainKeep = static_cast<std::int32_t>(kFs9922FrameLength)},
    // Bench meters that speak SCPI, one reply line to each request line:
    // asked for their function first and then for a reading per sample,
    // their function again every few seconds and whenever a reply says it
    // is not known. The line settings must be set at the meter to match.
    {.key = 'B',
     .publishName = "SCPI",
     .optionName = "scpi",
     .menuLine = " SCPI: Keysight 34401A/3446xA, Rigol, Siglent    9600 Baud        ->  Taste [B]",
     .menuBlock = MenuBlock::Newer,
     .lineSettings = "9600,N,8,1",
     .request = kScpiReadingQuery,
     .nextRequest = NextScpiRequest,
     .firstRequest = kScpiIdentify,
     .requestPauseTicks = 1,
     .findFrame = FindScpiLine,
     .parseFrame = ReadScpiReply,
     .drainKeep = 2 * kScpiLineLimit},
    {.key = 'C',
     .publishName = "Owon XDM",
     .optionName = "owon",
     .menuLine = " Owon XDM1041/XDM1241/XDM2041 (SCPI, CH340)    115200 Baud        ->  Taste [C]",
     .menuBlock = MenuBlock::Newer,
     .lineSettings = "115200,N,8,1",
     .request = kOwonReadingQuery,
     .nextRequest = NextOwonRequest,
     .firstRequest = kScpiIdentify,
     .requestPauseTicks = 1,
     .findFrame = FindScpiLine,
     .parseFrame = ReadOwonReply,
     .drainKeep = 2 * kScpiLineLimit},
    // The Fluke handhelds on their IR cable (an FTDI USB-serial adapter,
    // which needs no modem lines): "QM" asks for the displayed reading,
    // which comes after the command's acknowledgement. A reply without a
    // reading is asked again at the request's pace.
    {.key = 'D',
     .publishName = "Fluke 187/189",
     .optionName = "fluke18x",
     .menuLine = " Fluke 187/189 (IR-Kabel)                        9600 Baud        ->  Taste [D]",
     .menuBlock = MenuBlock::Newer,
     .lineSettings = "9600,N,8,1",
     .request = kFlukeReadingRequest,
     .requestPauseTicks = 3,
     .findFrame = FindFlukeReply,
     .parseFrame = ReadFluke18xReply,
     .drainKeep = static_cast<std::int32_t>(2 + kFlukeLongestLine)},
    {.key = 'F',
     .publishName = "Fluke 287/289",
     .optionName = "fluke28x",
     .menuLine = " Fluke 287/289 (IR-Kabel)                      115200 Baud        ->  Taste [F]",
     .menuBlock = MenuBlock::Newer,
     .lineSettings = "115200,N,8,1",
     .request = kFlukeReadingRequest,
     .requestPauseTicks = 3,
     .findFrame = FindFlukeReply,
     .parseFrame = ReadFluke28xReply,
     .drainKeep = static_cast<std::int32_t>(2 + kFlukeLongestLine)},
    // The Brymen BM867s/BM869s on the BU-86X USB-HID cable: a reply of the
    // display's segments for each request; the cable's infrared line has no
    // settings of its own. An overload is asked again at the request's pace.
    {.key = 'G',
     .publishName = "Brymen BM867s/BM869s",
     .optionName = "bm86x",
     .menuLine = " Brymen BM867s, BM869s (USB-Kabel BU-86X)                         ->  Taste [G]",
     .menuBlock = MenuBlock::Newer,
     .lineSettings = "9600,N,8,1",
     .request = std::string_view(kBm86xRequest, kBm86xRequestLength),
     .requestPauseTicks = 3,
     .findFrame = FindBm86xReply,
     .parseFrame = ReadBm86xReply,
     .drainKeep = static_cast<std::int32_t>(kBm86xReplyLength)},
    // The Keysight/Agilent U1241-U1282 handhelds on their IR-USB cable (an
    // FTDI or PL2303 USB-serial adapter, no modem lines), in their normal
    // mode: asked as the SCPI rows are, with CONF? and FETC? in lines ending
    // in CR LF, and nothing that changes a setting. The meters ask for
    // 200 ms between commands: four ticks are 220 ms.
    {.key = 'H',
     .publishName = "Keysight U12xx",
     .optionName = "u12xx",
     .menuLine = " Keysight/Agilent U1241-U1282 (IR-USB-Kabel)     9600 Baud        ->  Taste [H]",
     .menuBlock = MenuBlock::Newer,
     .lineSettings = "9600,N,8,1",
     .request = kU12xxReadingQuery,
     .nextRequest = NextU12xxRequest,
     .firstRequest = kU12xxIdentify,
     .requestPauseTicks = 4,
     .findFrame = FindScpiLine,
     .parseFrame = ReadU12xxReply,
     .drainKeep = 2 * kScpiLineLimit},
    // Pseudo-random values in the middle third of the Y range, no port.
    {.key = '9',
     .confirmation = "9",
     .enterChooses = true,
     .publishName = "Simulation",
     .optionName = "simulation",
     .menuLine = " Simulationsmodus mit Zufallszahlen; kein Messgerät erforderlich  ->  [ Enter ]"},
};

// The row an option names by its optionName; nullptr for any other name.
constexpr const MeterModel* MeterForOptionName(std::string_view name) {
  for (const MeterModel& model : kMeterModels)
    if (*model.optionName != '\0' && name == model.optionName) return &model;
  return nullptr;
}

// The row of the meter a key chooses; nullptr for any other key.
constexpr const MeterModel* MeterForKey(char key) {
  for (const MeterModel& model : kMeterModels)
    if (model.key == key) return &model;
  return nullptr;
}

// The row Enter chooses.
constexpr const MeterModel* MeterForEnter() {
  for (const MeterModel& model : kMeterModels)
    if (model.enterChooses) return &model;
  return nullptr;
}

// The meter a row is, as the records name it.
constexpr MeterType TypeOf(const MeterModel& model) { return MeterTypeForKey(model.key); }

// The row of a meter; nullptr for None and Back.
constexpr const MeterModel* FindMeterModel(MeterType type) {
  if (type == MeterType::None || type == MeterType::Back) return nullptr;
  return MeterForKey(MeterKey(type));
}

// A real meter on a serial port (not the simulation, not a way back).
constexpr bool UsesPort(MeterType type) {
  const MeterModel* model = FindMeterModel(type);
  return model != nullptr && model->findFrame != nullptr;
}

namespace meter_table_rules {

// A key the device menu can give a row: a digit from 1, or an upper-case
// letter other than E (the end) and Z (the way back) of the menu, and J, N
// and U, which the program's other screens read (the answers to its
// questions, the clock time of the parameter dialog): a key kept from the
// menu must not answer them.
constexpr bool KeyFitsTheMenu(char key) {
  if (key >= '1' && key <= '9') return true;
  if (key < 'A' || key > 'Z') return false;
  return key != 'E' && key != 'Z' && key != 'J' && key != 'N' && key != 'U';
}

constexpr bool RowsAreSound() {
  int enterRows = 0;
  for (const MeterModel& model : kMeterModels) {
    if (!KeyFitsTheMenu(model.key)) return false;
    if (MeterForKey(model.key) != &model) return false;  // two rows with one key
    // two rows with one option name, or a name that reads as a key
    if (*model.optionName != '\0' && (MeterForOptionName(model.optionName) != &model || model.optionName[1] == '\0'))
      return false;
    enterRows += model.enterChooses ? 1 : 0;
  }
  const MeterModel* simulation = FindMeterModel(MeterType::Simulation);
  return enterRows == 1 && simulation == MeterForEnter() && simulation->findFrame == nullptr;
}

}  // namespace meter_table_rules

static_assert(meter_table_rules::RowsAreSound(),
              "every row has a key (and an option name, if any) of its own that the device menu can give, and "
              "Enter chooses the simulation");
