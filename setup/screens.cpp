// The frame of the setup screens and the screen the program ends on.
#include "time/time_base.h"
#include "pc/clock.h"
#include "pc/console.h"
#include "pc/program_exit.h"
#include "setup/setup.h"

void ShowHeaderBar() {
  static const Text title =
      Cp437(" >>  Qelvo 1.34 - Grafischer Multimeter Datenlogger  <<                »zmj'03« ");
  static const Text keys =
      Cp437("         zurück = [z]                Ende = [e]                                 ");
  ClearScreen();
  PrintText("", true);
  SetColors(0, 7);
  PrintText(title);
  PrintText(keys);
  SetColors(7, 0);
}

void ShowExitScreen() {
  static const Text tail = Cp437(" Uhr                   »zmj'03« ");
  ClearScreen();
  PrintText("", true);
  SetColors(0, 7);
  PrintText(" Qelvo 1.34  beendet       ");
  PrintText(DateText());
  PrintText(",  ");
  PrintText(SystemTimeText());
  PrintText(tail);
  Text address = Text(" INTERNET:") + Text(8, ' ') + kReadMore;
  address.resize(80, ' ');
  PrintText(address);
  SetColors(7, 0);
  PrintText("", true);
  PrintText("", true);
  ExitProgram(0);
}
