// Setup dialogs: recording parameters, meter type and serial port.
#pragma once

#include "text/text.h"

// Recording parameters dialog.
void ParameterDialog(Text& title);
void PromptLine(const Text& prompt);
void EchoValue(int row, float value);
void ParseDecimal(Text& text, float& result);

// Device and port selection.
void DeviceMenu();
void PortMenu();
void RestorePortTable();
