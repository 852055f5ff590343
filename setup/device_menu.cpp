// The meter-type menu, the serial port menu and the port-table swap that
// lets a port opened as COM1 (COM2) reach the COM3 (COM4) hardware.
#include <cstdint>

#include "state/logger_state.h"
#include "pc/console.h"
#include "text/format.h"
#include "pc/serial.h"
#include "setup/setup.h"

namespace {

// Slot k of the BIOS serial port table, read as a 16-bit signed number: an
// address of 8000h or more reads negative and counts as absent.
std::int16_t ReadSignedPortSlot(int k) { return static_cast<std::int16_t>(ReadPortSlot(k)); }

void WriteSignedPortSlot(int k, std::int16_t value) { WritePortSlot(k, static_cast<std::uint16_t>(value)); }

void ShowDeviceChoices() {
  static const Text heading[] = {
      Cp437(" Bitte Messgerät - Typ wählen :"),
      Cp437(" ------------------------------"),
  };
  static const Text footnote = Cp437(" * =  nicht mit allen Rechnern möglich");
  SetCursor(5, 1);
  for (const Text& line : heading) PrintText(line, true);
  for (const MeterModel& model : kMeterModels) PrintText(Cp437(model.menuLine), true);
  PrintText(Text(), true);
  PrintText(footnote, true);
}

// The device a port line names, in the blank stretch between the address
// and the key hint: it starts after one blank and leaves one before "->",
// which stays at column 67; a name too long for that is cut with "...".
Text DeviceNameField(const Text& label, int column) {
  constexpr int kKeyHintColumn = 67;
  const int room = kKeyHintColumn - 1 - column - 1;
  if (label.empty() || room < 4) return Text();
  Text name = label;
  if (static_cast<int>(name.size()) > room) name = name.substr(0, static_cast<std::size_t>(room - 3)) + "...";
  Text field = " " + name;
  field.resize(static_cast<std::size_t>(kKeyHintColumn - column), ' ');
  return field;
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
  static const Text keyHints[] = {"->  Taste [1]", "->  Taste [2]", "->  Taste [3]", "->  Taste [4]"};
  static const Text absent[] = {
      Cp437(" COM 1      * steht nicht zur Verfügung *"),
      Cp437(" COM 2      * steht nicht zur Verfügung *"),
      Cp437(" COM 3      * steht nicht zur Verfügung *"),
      Cp437(" COM 4      * steht nicht zur Verfügung *"),
  };
  static const Text decimalMark = " Dez / ";
  static const Text hexMark = " Hex)";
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
  const Text name =
      DeviceNameField(DeviceLabelForAddress(static_cast<std::uint16_t>(address)),
                      CursorColumn() + static_cast<int>(hexMark.size()));
  if (name.empty()) {
    PrintText(tails[k - 1], true);
    return;
  }
  PrintText(hexMark + name + keyHints[k - 1], true);
}

// The open text of a meter type: the port is COM1 for keys 1 and 3, COM2
// for keys 2 and 4; RTS off, and no handshake lines waited for.
Text OpenTextFor(MeterType type, bool secondPort) {
  const MeterModel* model = FindMeterModel(type);
  if (model == nullptr || !UsesPort(type)) return Text();
  return Text(secondPort ? "COM2:" : "COM1:") + model->lineSettings + ",RS,CS,DS,CD";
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
      WriteSignedPortSlot(1, logger.meter.comBase[3]);
      WriteSignedPortSlot(3, logger.meter.comBase[1]);
      return true;
    }
    if (key == "4" && logger.meter.comBase[4] > 0) {
      WriteSignedPortSlot(2, logger.meter.comBase[4]);
      WriteSignedPortSlot(4, logger.meter.comBase[2]);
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
    if (logger.keyText == "99") {
      logger.meter.deviceType = MeterType::Back;
      break;
    }
    const MeterModel* model = logger.keyText.size() == 1 ? MeterForKey(logger.keyText[0]) : nullptr;
    if (model != nullptr) {
      logger.meter.deviceType = model->type;
      break;
    }
  }
  PrintText(confirmation);
  PrintText(PlainNumberText(static_cast<std::int32_t>(logger.meter.deviceType)), true);
  for (int i = 0; i < 3; ++i) PrintText(Text(), true);
}

PortChoice PortMenu() {
  static const Text heading = Cp437(" Bitte seriellen Port wählen :");
  static const Text rule = Cp437(" -----------------------------");
  ScanPorts();
  for (int k = 1; k <= 4; ++k) logger.meter.comBase[k] = ReadSignedPortSlot(k);
  PrintText(heading, true);
  PrintText(rule, true);
  for (int k = 1; k <= 4; ++k) ShowPortLine(k);

  if (!ChoosePort()) return PortChoice::Back;
  const bool secondPort = logger.keyText == "2" || logger.keyText == "4";
  logger.meter.comSpec = OpenTextFor(logger.meter.deviceType, secondPort);
  OpenComChannel(logger.meter.comSpec);
  return PortChoice::Opened;
}

void RestorePortTable() {
  for (int k = 1; k <= 4; ++k)
    if (logger.meter.comBase[k] != 0) WriteSignedPortSlot(k, logger.meter.comBase[k]);
}
