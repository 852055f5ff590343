// The meter-type menu, the serial port menu and the port-table swap that
// lets a port opened as COM1 (COM2) reach the COM3 (COM4) hardware.
#include <cstdint>

#include "state/logger_state.h"
#include "flow/program_flow.h"
#include "pc/console.h"
#include "text/format.h"
#include "pc/serial.h"
#include "setup/setup.h"

namespace {

// Slot k of the BIOS serial port table, read as a 16-bit signed number: an
// address of 8000h or more reads negative and counts as absent.
std::int16_t ReadPortSlot(int k) {
  const int low = kPortTableOffset + 2 * (k - 1);
  return static_cast<std::int16_t>(PeekBios(low) | (PeekBios(low + 1) << 8));
}

// Low byte first, then the high byte, each written on its own.
void WritePortSlot(int k, std::int16_t value) {
  const int low = kPortTableOffset + 2 * (k - 1);
  const auto bits = static_cast<std::uint16_t>(value);
  PokeBios(low, static_cast<std::uint8_t>(bits & 0xFF));
  PokeBios(low + 1, static_cast<std::uint8_t>(bits >> 8));
}


void ShowDeviceChoices() {
  static const Text lines[] = {
      Cp437(" Bitte Messgerät - Typ wählen :"),
      Cp437(" ------------------------------"),
      Cp437(" Metex Digital-Multimeter (DMM)  600 Baud  z.B. Metex ME-32       ->  Taste [1]"),
      Cp437(" Metex Digital-Multimeter (DMM) 1200 Baud  z.B. Metex 3850        ->  Taste [2]"),
      Cp437(" Metex Digital-Multimeter (DMM) 9600 Baud  z.B. Metex 3860   *    ->  Taste [3]"),
      Cp437(" Voltcraft VC820/VC840, Digitek DT9062/DT4000ZC                   ->  Taste [4]"),
      Cp437(" Simulationsmodus mit Zufallszahlen; kein Messgerät erforderlich  ->  [ Enter ]"),
      Text(),
      Cp437(" * =  nicht mit allen Rechnern möglich"),
  };
  SetCursor(5, 1);
  for (const Text& line : lines) PrintText(line, true);
}

bool IsDeviceChoice(std::int16_t type) {
  return type == 1 || type == 2 || type == 3 || type == 4 || type == 9 || type == 99;
}

void ShowPortLine(int k) {
  static const Text heads[] = {" COM 1       (bei ", " COM 2       (bei ", " COM 3       (bei ",
                               " COM 4       (bei "};
  static const Text tails[] = {
      " Hex)                           ->  Taste [1]",
      " Hex)                            ->  Taste [2]",
      " Hex)                           ->  Taste [3]",
      " Hex)                            ->  Taste [4]",
  };
  static const Text absent[] = {
      Cp437(" COM 1      * steht nicht zur Verfügung *"),
      Cp437(" COM 2      * steht nicht zur Verfügung *"),
      Cp437(" COM 3      * steht nicht zur Verfügung *"),
      Cp437(" COM 4      * steht nicht zur Verfügung *"),
  };
  static const Text decimalMark = " Dez / ";
  const std::int16_t address = logger.meter.comBase[k];
  if (address <= 0) {
    PrintText(absent[k - 1], true);
    return;
  }
  // Each piece on its own, so a piece that no longer fits the row starts
  // the next one.
  PrintText(heads[k - 1]);
  PrintText(PlainNumberText(static_cast<std::int32_t>(address)));
  PrintText(decimalMark);
  PrintText(HexText(static_cast<std::uint32_t>(address)));
  PrintText(tails[k - 1], true);
}

// The open texts by meter type; the port is COM1 for keys 1 and 3, COM2
// for keys 2 and 4.
struct OpenTexts {
  std::int16_t deviceType;
  const char* com1;
  const char* com2;
};
constexpr OpenTexts kOpenTexts[] = {
    {1, "COM1:600,N,7,2,RS,CS,DS,CD", "COM2:600,N,7,2,RS,CS,DS,CD"},
    {2, "COM1:1200,N,7,2,RS,CS,DS,CD", "COM2:1200,N,7,2,RS,CS,DS,CD"},
    {3, "COM1:9600,N,7,2,RS,CS,DS,CD", "COM2:9600,N,7,2,RS,CS,DS,CD"},
    {4, "COM1:2400,N,8,1,RS,CS,DS,CD", "COM2:2400,N,8,1,RS,CS,DS,CD"},
};

Text OpenTextFor(std::int16_t deviceType, bool secondPort) {
  for (const auto& row : kOpenTexts)
    if (row.deviceType == deviceType) return secondPort ? row.com2 : row.com1;
  return Text();
}

// Reads keys until one chooses a present port; false for z. Moves COM3
// (COM4) into the COM1 (COM2) slot when it is chosen.
bool ChoosePort() {
  for (;;) {
    logger.keyText = UpperCase(WaitKey());
    const Text& key = logger.keyText;
    if (IsEndKey(key)) ShowExitScreen();
    if (key == "Z") return false;
    if (key == "1" && logger.meter.comBase[1] > 0) return true;
    if (key == "2" && logger.meter.comBase[2] > 0) return true;
    if (key == "3" && logger.meter.comBase[3] > 0) {
      WritePortSlot(1, logger.meter.comBase[3]);
      WritePortSlot(3, logger.meter.comBase[1]);
      return true;
    }
    if (key == "4" && logger.meter.comBase[4] > 0) {
      WritePortSlot(2, logger.meter.comBase[4]);
      WritePortSlot(4, logger.meter.comBase[2]);
      return true;
    }
  }
}

}  // namespace

void DeviceMenu() {
  static const Text confirmation = Cp437(
      "                                                         gewählt  =>        ");
  ShowHeaderBar();
  ShowDeviceChoices();
  for (;;) {
    logger.keyText = UpperCase(WaitKey());
    if (IsEndKey(logger.keyText)) ShowExitScreen();
    if (logger.keyText == Text(1, kEnter)) logger.keyText = "9";
    if (logger.keyText == "Z") logger.keyText = "99";
    logger.meter.deviceType = static_cast<std::int16_t>(RoundHalfEven(TextToNumber(logger.keyText)));
    if (IsDeviceChoice(logger.meter.deviceType)) break;
  }
  PrintText(confirmation);
  PrintText(PlainNumberText(static_cast<std::int32_t>(logger.meter.deviceType)), true);
  for (int i = 0; i < 3; ++i) PrintText(Text(), true);
}

void PortMenu() {
  static const Text heading = Cp437(" Bitte seriellen Port wählen :");
  static const Text rule = Cp437(" -----------------------------");
  for (int k = 1; k <= 4; ++k) logger.meter.comBase[k] = ReadPortSlot(k);
  PrintText(heading, true);
  PrintText(rule, true);
  for (int k = 1; k <= 4; ++k) ShowPortLine(k);

  if (!ChoosePort()) {
    logger.meter.comSpec = "Z";
    return;
  }
  const bool secondPort = logger.keyText == "2" || logger.keyText == "4";
  logger.meter.comSpec = OpenTextFor(logger.meter.deviceType, secondPort);
  OpenComChannel(logger.meter.comSpec);
}

void RestorePortTable() {
  for (int k = 1; k <= 4; ++k)
    if (logger.meter.comBase[k] != 0) WritePortSlot(k, logger.meter.comBase[k]);
}
