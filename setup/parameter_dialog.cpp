// Placeholder: the simplest form of the recording parameters dialog.
#include "core/logger_state.h"
#include "core/program_flow.h"
#include "platform/console.h"
#include "setup/setup.h"

void PromptLine(const Text& prompt) {
  PrintText(prompt, true);
  PrintText(Text(80, ' '));
  SetCursorColumn(1);
}

void EchoValue(int, float) {}
void ParseDecimal(Text&, float&) {}

void ParameterDialog(Text& title) {
  ShowHeaderBar();
  SetCursor(5, 1);
  PromptLine(Cp437(" Bitte Laufzeit in Min eingeben (X-Achse); mit [Enter] abschließen"));
  Text line = ReadLine(" > ");
  if (UpperCase(line) == "E") ShowExitScreen();
  title = "Titel";
}
