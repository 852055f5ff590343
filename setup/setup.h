// Setup dialogs: recording parameters, meter type and serial port.
#pragma once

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

// Device and port selection.
void DeviceMenu();
// What the port menu ended with: a port opened as channel 1, or z.
enum class PortChoice { Opened, Back };
PortChoice PortMenu();
void RestorePortTable();
