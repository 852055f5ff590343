// The meter-type menu, the serial port menu and the port-table swap that
// lets a port opened as COM1 (COM2) reach the COM3 (COM4) hardware.
#include <cstdint>
#include <optional>

#include "acquisition/meter_table.h"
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

// The key loop's row, where the confirmation appears; the block of newer
// meters stands below it, its heading first, down to the screen's last
// row. Where its rows do not fit they take pages of their own.
constexpr int kChoiceRow = 14;
constexpr int kNewerBlockRow = kChoiceRow + 1;
constexpr int kLastRow = 25;
constexpr int kRowsPerPage = kLastRow - kNewerBlockRow;

constexpr int NewerRows() {
  int rows = 0;
  for (const MeterModel& model : kMeterModels) rows += model.menuBlock == MenuBlock::Newer ? 1 : 0;
  return rows;
}
constexpr int kNewerPages = (NewerRows() + kRowsPerPage - 1) / kRowsPerPage;
// The page number is one digit of the heading's hint.
static_assert(kNewerPages >= 1 && kNewerPages <= 9, "the newer meters take one to nine pages");

// The heading of the block, and on a block of several pages the page shown
// and the key that turns it, ending in column 79.
Text NewerHeading(int page) {
  Text heading = Cp437(" Neuere Messgeräte :");
  if (kNewerPages == 1) return heading;
  const Text hint = Cp437("Seite ") + static_cast<char>('1' + page) + "/" + static_cast<char>('0' + kNewerPages) +
                    Cp437(", weiter  ->  [Leertaste]");
  heading.resize(79 - hint.size(), ' ');
  return heading + hint;
}

// The rows of the block of newer meters blank, the cursor back on the key
// loop's row.
void BlankNewerRows() {
  static const Text blankRow(80, ' ');
  for (int row = kNewerBlockRow; row <= kLastRow; ++row) {
    SetCursor(row, 1);
    PrintText(blankRow);
  }
  SetCursor(kChoiceRow, 1);
}

// Page `page` of the block of newer meters, on rows cleared of the page
// before. Each line is printed at its own row: the last row of the screen
// takes one without the line feed that would scroll the screen.
void ShowNewerPage(int page) {
  BlankNewerRows();
  SetCursor(kNewerBlockRow, 1);
  PrintText(NewerHeading(page));
  int row = kNewerBlockRow;
  int index = 0;
  for (const MeterModel& model : kMeterModels) {
    if (model.menuBlock != MenuBlock::Newer) continue;
    if (index++ / kRowsPerPage != page) continue;
    SetCursor(++row, 1);
    PrintText(Cp437(model.menuLine));
  }
  SetCursor(kChoiceRow, 1);
}

void ShowDeviceChoices() {
  static const Text heading[] = {
      Cp437(" Bitte Messgerät - Typ wählen :"),
      Cp437(" ------------------------------"),
  };
  static const Text footnote = Cp437(" * =  nicht mit allen Rechnern möglich");
  SetCursor(5, 1);
  for (const Text& line : heading) PrintText(line, true);
  for (const MeterModel& model : kMeterModels)
    if (model.menuBlock == MenuBlock::First) PrintText(Cp437(model.menuLine), true);
  PrintText(Text(), true);
  PrintText(footnote, true);
  ShowNewerPage(0);
}


// The device a port line names, in the blank stretch between the address
// and the key hint: it starts after one blank and leaves one before "->",
// which stays at column 67. A name too long for that is cut with "...": a
// path (one the user gave) at its front, keeping its last parts whole as
// far as they fit (".../meters/dmm-cable"), since its end tells it apart;
// any other name at its end.
Text DeviceNameField(const Text& label, int column) {
  constexpr int kKeyHintColumn = 67;
  static const Text kCut = "...";
  const int room = kKeyHintColumn - 1 - column - 1;
  if (label.empty() || room < 4) return Text();
  Text name = label;
  const auto fits = static_cast<std::size_t>(room) - kCut.size();
  if (name.size() > static_cast<std::size_t>(room)) {
    if (label.find('/') == Text::npos) {
      name = label.substr(0, fits) + kCut;
    } else {
      // From the last part that fits with its '/' before it; a last part
      // too long on its own keeps its end.
      std::size_t from = label.size() - fits;
      const std::size_t slash = label.find('/', from);
      if (slash != Text::npos && slash + 1 < label.size()) from = slash;
      name = kCut + label.substr(from);
    }
  }
  Text field = " " + name;
  field.resize(static_cast<std::size_t>(kKeyHintColumn - column), ' ');
  return field;
}

void ShowPortLine(int k, std::int16_t address) {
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
bool ChoosePort(const MeterSetup& meter, Text& keyText, std::optional<int>& given) {
  for (;;) {
    const auto port = TakeAnswer(given);
    keyText = port ? Text(1, static_cast<char>('0' + *port)) : UpperCase(WaitKey());
    const PortAnswer answer = PortMenuAnswer(keyText, meter.comBase);
    switch (answer.kind) {
      case MenuAnswer::End: ShowExitScreen();
      case MenuAnswer::Back: return false;
      case MenuAnswer::Ignored:
      case MenuAnswer::Turn: continue;
      case MenuAnswer::Chosen: break;
    }
    if (answer.port == 3) {
      WriteSignedPortSlot(1, meter.comBase[3]);
      WriteSignedPortSlot(3, meter.comBase[1]);
    } else if (answer.port == 4) {
      WriteSignedPortSlot(2, meter.comBase[4]);
      WriteSignedPortSlot(4, meter.comBase[2]);
    }
    return true;
  }
}

}  // namespace

DeviceAnswer DeviceMenuAnswer(const Text& typed) {
  const Text key = UpperCase(typed);
  if (IsEndKey(key)) return {MenuAnswer::End, MeterType::None, key, Text()};
  if (key == "Z") return {MenuAnswer::Back, MeterType::Back, "99", "99"};
  if (kNewerPages > 1) {
    if (key == " " || key == Text{'\0', scan::PageDown}) return {MenuAnswer::Turn, MeterType::None, key, Text(), 1};
    if (key == Text{'\0', scan::PageUp}) return {MenuAnswer::Turn, MeterType::None, key, Text(), -1};
  }
  const MeterModel* model = key == Text(1, kEnter) ? MeterForEnter()
                            : key.size() == 1      ? MeterForKey(key[0])
                                                   : nullptr;
  if (model == nullptr) return {MenuAnswer::Ignored, MeterType::None, key, Text()};
  // A row without a text of its own confirms the key as it was typed.
  const Text confirmation = *model->confirmation != '\0' ? Text(model->confirmation) : typed;
  const Text kept = key == Text(1, kEnter) ? confirmation : key;
  return {MenuAnswer::Chosen, TypeOf(*model), kept, confirmation};
}

PortAnswer PortMenuAnswer(const Text& key, const std::array<std::int16_t, 5>& comBase) {
  if (IsEndKey(key)) return {MenuAnswer::End, 0};
  if (key == "Z") return {MenuAnswer::Back, 0};
  if (key.size() == 1 && key[0] >= '1' && key[0] <= '4') {
    const int port = key[0] - '0';
    if (comBase[static_cast<std::size_t>(port)] > 0) return {MenuAnswer::Chosen, port};
  }
  return {MenuAnswer::Ignored, 0};
}

void DeviceMenu(MeterSetup& meter, Text& keyText, GivenAnswers& given, GivenAnswers& answered) {
  static const Text confirmation = Cp437(
      "                                                         gewählt  =>        ");
  ShowHeaderBar();
  ShowDeviceChoices();
  DeviceAnswer answer{};
  int page = 0;
  for (;;) {
    const auto key = TakeAnswer(given.meter);
    answer = DeviceMenuAnswer(key ? *key : WaitKey());
    keyText = answer.keyText;
    if (answer.kind == MenuAnswer::End) ShowExitScreen();
    if (answer.kind == MenuAnswer::Turn) {
      page = (page + answer.turn + kNewerPages) % kNewerPages;
      ShowNewerPage(page);
      continue;
    }
    if (answer.kind != MenuAnswer::Ignored) break;
  }
  meter.deviceType = answer.type;
  if (answer.kind == MenuAnswer::Chosen) answered.meter = answer.keyText;
  // The block of newer meters goes, so the port menu below the
  // confirmation stands on empty rows.
  BlankNewerRows();
  // From column 77: a blank, the choice, a blank (" 99 " ends at the row's end).
  PrintText(confirmation);
  PrintText(" " + answer.confirmation + " ", true);
  for (int i = 0; i < 3; ++i) PrintText(Text(), true);
}

PortChoice PortMenu(MeterSetup& meter, Text& keyText, GivenAnswers& given, GivenAnswers& answered) {
  static const Text heading = Cp437(" Bitte seriellen Port wählen :");
  static const Text rule = Cp437(" -----------------------------");
  ScanPorts();
  for (int k = 1; k <= 4; ++k) meter.comBase[static_cast<std::size_t>(k)] = ReadSignedPortSlot(k);
  PrintText(heading, true);
  PrintText(rule, true);
  for (int k = 1; k <= 4; ++k) ShowPortLine(k, meter.comBase[static_cast<std::size_t>(k)]);

  if (!ChoosePort(meter, keyText, given.port)) return PortChoice::Back;
  answered.port = keyText[0] - '0';
  const bool secondPort = keyText == "2" || keyText == "4";
  meter.chosenPort = static_cast<std::int16_t>(keyText[0] - '0');
  meter.comSpec = OpenTextFor(meter.deviceType, secondPort);
  OpenComChannel(meter.comSpec);
  return PortChoice::Opened;
}

void RestorePortTable(const MeterSetup& meter) {
  for (int k = 1; k <= 4; ++k) {
    const std::int16_t address = meter.comBase[static_cast<std::size_t>(k)];
    if (address != 0) WriteSignedPortSlot(k, address);
  }
}
