// Setup dialogs: recording parameters, meter type and serial port.
#pragma once

#include <array>
#include <cstdint>

#include "state/logger_state.h"
#include "text/text.h"

// The inverse header bar on rows 2 and 3 of the setup screens.
void ShowHeaderBar();
// The exit screen; ends the program with exit code 0.
[[noreturn]] void ShowExitScreen();
// Where to read more, shown on the exit screen's INTERNET row: the
// manual page that comes with the program.
inline constexpr char kReadMore[] = "man qelvo";

// Recording parameters dialog: asks for the run's settings and writes each
// as it is accepted.
void ParameterDialog(RunSettings& settings);
void PromptLine(const Text& prompt);
void EchoValue(int row, float value);
void ParseDecimal(Text& text, float& result);

// Device and port selection. The menus write the last key into keyText.
void DeviceMenu(MeterSetup& meter, Text& keyText);
// What the port menu ended with: a port opened as channel 1, or z.
enum class PortChoice { Opened, Back };
PortChoice PortMenu(MeterSetup& meter, Text& keyText);
void RestorePortTable(const MeterSetup& meter);

// The key rules of the two menus. The device menu's rule is given the key
// as it was typed and reads it upper-cased, as the menu's key loop keeps it;
// the port menu's is given the upper-cased key. Where the newer meters
// take more than one page, the space bar and Page Down turn to the next
// (after the last, the first again) and Page Up to the one before: a Turn.
// A row's key chooses it whichever page is shown.
enum class MenuAnswer { Ignored, Chosen, Back, End, Turn };
struct DeviceAnswer {
  MenuAnswer kind;
  MeterType type;     // the chosen row's; Back for z
  Text keyText;       // the key as the menu keeps it, upper-cased: Enter as its row's confirmation ("9"), z as "99"
  Text confirmation;  // what the confirmation shows after "gewählt  =>": the row's text, a letter as typed, "99" for z
  int turn = 0;       // for a Turn: +1 to the next page, -1 to the one before
};
DeviceAnswer DeviceMenuAnswer(const Text& typed);
// A port is chosen only when its slot holds an address (comBase[1..4]).
struct PortAnswer {
  MenuAnswer kind;
  int port;  // 1..4 when chosen
};
PortAnswer PortMenuAnswer(const Text& key, const std::array<std::int16_t, 5>& comBase);
