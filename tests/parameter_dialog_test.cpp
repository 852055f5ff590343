// The recording parameters dialog on the simulated host: what each typed
// entry stores and echoes, which entries are asked again, z and e in every
// field, and the screen it leaves.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "state/logger_state.h"
#include "flow/program_flow.h"
#include "pc/program_exit.h"
#include "pc/clock.h"
#include "pc/console.h"
#include "hosts/sim/sim_host.h"
#include "setup/setup.h"

namespace {

using ::testing::StartsWith;

// A UTF-8 screen row text padded with blanks to 80 cells.
std::string Padded(const std::string& utf8) {
  int cells = 0;
  for (unsigned char c : utf8)
    if ((c & 0xC0) != 0x80) ++cells;
  return utf8 + std::string(cells < 80 ? static_cast<std::size_t>(80 - cells) : 0, ' ');
}

// The input rows of the fields, where the dialog waits after " > ".
constexpr int kRunTimeRow = 6, kMinimumRow = 9, kMaximumRow = 12, kIntervalRow = 16, kTimeBaseRow = 19,
              kTitleRow = 22;

// One dialog on a fresh simulated PC.
struct DialogRun {
  SimHost host;
  LoggerState logger;  // the records the dialog is given
  DialogRun() {
    SetHost(&host);
    ResetClock();
    SetScreenMode(ScreenMode::Text);
    StartUpValues(logger);
  }
  // Lines typed, each ended by Enter.
  DialogRun& Lines(std::initializer_list<std::string> lines) {
    for (const std::string& line : lines) host.Type(line + "\r");
    return *this;
  }
  // Checks, when the dialog next waits for input, that it waits in the
  // input row given (and that row shows the value echoes expected).
  DialogRun& WaitsAt(int row, const std::string& label) {
    host.Check([row, label](SimHost&) {
      EXPECT_EQ(CursorRow(), row) << label;
      EXPECT_EQ(CursorColumn(), 4) << label;
    });
    return *this;
  }
  DialogRun& RowIs(int row, const std::string& text, const std::string& label) {
    host.Check([row, text, label](SimHost& h) { EXPECT_EQ(h.Row(row), Padded(text)) << label; });
    return *this;
  }
  // Runs the dialog; true when it ended the program.
  bool Run() {
    try {
      ParameterDialog(logger.settings);
    } catch (const ProgramExit& exit) {
      EXPECT_EQ(exit.code, 0);
      return true;
    } catch (const SimScriptExhausted& stuck) {
      ADD_FAILURE() << "the dialog still waits for input:\n" << stuck.screen;
    }
    return false;
  }
};

const std::string kEmptyInputRow = " > ";

TEST(ParameterDialog, RunTimeEntries) {
  struct Case {
    std::string typed;
    bool accepted;
    std::int32_t minutes;
    std::string echo;  // the input row after the entry
  };
  const std::vector<Case> cases = {
      {"", true, 1, " > 1 "},
      {"527040", true, 527040, " > 527040 "},
      {"2.5", true, 2, " > 2 "},  // halves to the even neighbour
      {"3.5", true, 4, " > 4 "},
      {"1,5", true, 1, " > 1 "},  // no decimal comma here: 1
      {" 7", true, 7, " > 7 "},
      {"1e3", true, 1000, " > 1000 "},
      {"527041", false, 0, ""},
      {"0", false, 0, ""},
      {"0.4", false, 0, ""},
      {"-5", false, 0, ""},
      {"abc", false, 0, ""},
      {"Z", false, 0, ""},  // no field before the first
      {"z", false, 0, ""},
      {"1e10", false, 0, ""},   // beyond a long
      {"1e999", false, 0, ""},  // beyond the conversion
  };
  for (const Case& c : cases) {
    DialogRun run;
    run.Lines({c.typed});
    if (c.accepted)
      run.WaitsAt(kMinimumRow, c.typed).RowIs(kRunTimeRow, c.echo, c.typed);
    else
      run.WaitsAt(kRunTimeRow, c.typed).RowIs(kRunTimeRow, kEmptyInputRow, c.typed);
    run.Lines({"e"});
    EXPECT_TRUE(run.Run()) << c.typed;
    EXPECT_EQ(run.logger.settings.runSeconds, c.accepted ? c.minutes * 60 : 60) << c.typed;
  }
}

TEST(ParameterDialog, MinimumEntries) {
  struct Case {
    std::string typed;
    bool accepted;
    float value;
    std::string echo;
  };
  const std::vector<Case> cases = {
      {"1,5", true, 1.5f, " > 1.5 "},
      {"-0,25", true, -0.25f, " >-.25 "},  // no 0 before the point
      {"", true, 0.0f, " > 0 "},
      {"abc", true, 0.0f, " > 0 "},
      {"998", true, 998.0f, " > 998 "},
      {"1,5,7", true, 1.5f, " > 1.5 "},  // only the first comma counts
      {"-1e30", true, -1e30f, " >-1E+30 "},
      {"998.5", false, 0, ""},
      {"999", false, 0, ""},
      {"1e39", false, 0, ""},  // beyond a single
      {"-1e39", false, 0, ""},
      {"1e999", false, 0, ""},
  };
  for (const Case& c : cases) {
    DialogRun run;
    run.Lines({"10", c.typed});
    if (c.accepted)
      run.WaitsAt(kMaximumRow, c.typed).RowIs(kMinimumRow, c.echo, c.typed);
    else
      run.WaitsAt(kMinimumRow, c.typed).RowIs(kMinimumRow, kEmptyInputRow, c.typed);
    run.Lines({"e"});
    EXPECT_TRUE(run.Run()) << c.typed;
    if (c.accepted) {
      EXPECT_EQ(run.logger.settings.yMin, c.value) << c.typed;
    }
  }
}

TEST(ParameterDialog, MaximumEntries) {
  struct Case {
    std::string minimum;
    std::string typed;
    bool accepted;
    float value;
    std::string echo;
  };
  const std::vector<Case> cases = {
      {"", "", true, 20.0f, " > 20 "},
      {"998", "998.5", true, 998.5f, " > 998.5 "},
      {"998", "999", true, 999.0f, " > 999 "},
      {"0", "2,5", true, 2.5f, " > 2.5 "},
      {"-3", "abc", true, 0.0f, " > 0 "},  // no number: 0, above -3
      {"998", "998", false, 0, ""},     // equal to the minimum
      {"5", "4", false, 0, ""},
      {"998", "999.5", false, 0, ""},
      {"0", "abc", false, 0, ""},
      {"0", "1e39", false, 0, ""},
  };
  for (const Case& c : cases) {
    const std::string label = c.minimum + " / " + c.typed;
    DialogRun run;
    run.Lines({"10", c.minimum, c.typed});
    if (c.accepted)
      run.WaitsAt(kIntervalRow, label).RowIs(kMaximumRow, c.echo, label);
    else
      run.WaitsAt(kMaximumRow, label).RowIs(kMaximumRow, kEmptyInputRow, label);
    run.Lines({"e"});
    EXPECT_TRUE(run.Run()) << label;
    if (c.accepted) {
      EXPECT_EQ(run.logger.settings.yMax, c.value) << label;
    }
  }
}

TEST(ParameterDialog, IntervalEntries) {
  struct Case {
    std::string minutes;
    std::string typed;
    bool accepted;
    std::int32_t interval;
    std::string row;  // the input row after the entry
  };
  const std::vector<Case> cases = {
      {"10", "", true, 1, " > auto"},  // (600 - 1) \ 600 + 1
      {"1000", "0", true, 100, " > auto"},
      {"527040", "", true, 52704, " > auto"},
      {"10", "abc", true, 1, " > auto"},
      {"1", "60", true, 60, " > 60 "},
      {"600", "32767", true, 32767, " > 32767 "},
      {"10", "2.5", true, 2, " > 2 "},
      {"10", "3.5", true, 4, " > 4 "},
      {"1", "61", false, 0, ""},  // longer than the run
      {"600", "32768", false, 0, ""},
      {"10", "-1", false, 0, ""},
      {"10", "1e10", false, 0, ""},
  };
  for (const Case& c : cases) {
    const std::string label = c.minutes + " / " + c.typed;
    DialogRun run;
    run.Lines({c.minutes, "", "", c.typed});
    if (c.accepted)
      run.WaitsAt(kTimeBaseRow, label).RowIs(kIntervalRow, c.row, label);
    else
      run.WaitsAt(kIntervalRow, label).RowIs(kIntervalRow, kEmptyInputRow, label);
    run.host.Keys(c.accepted ? "e" : "e\r");  // the time base takes a single key
    EXPECT_TRUE(run.Run()) << label;
    EXPECT_EQ(run.logger.settings.intervalSeconds, c.accepted ? c.interval : 1) << label;
  }
}

TEST(ParameterDialog, TimeBaseKeys) {
  struct Case {
    std::string key;
    TimeBase timeBase;
    std::string shown;
  };
  const std::vector<Case> cases = {
      {"u", TimeBase::ClockTime, "Uhrzeit"},
      {"U", TimeBase::ClockTime, "Uhrzeit"},
      {"\r", TimeBase::RunTime, "Laufzeit"},
      {"x", TimeBase::RunTime, "Laufzeit"},
      {"1", TimeBase::RunTime, "Laufzeit"},
      {"\x1b", TimeBase::RunTime, "Laufzeit"},
      {std::string("\0H", 2), TimeBase::RunTime, "Laufzeit"},  // an extended key
  };
  for (const Case& c : cases) {
    DialogRun run;
    run.Lines({"10", "", "", ""});
    run.host.Keys(c.key);
    run.WaitsAt(kTitleRow, c.shown).RowIs(kTimeBaseRow, " > " + c.shown, c.shown);
    run.Lines({"e"});
    EXPECT_TRUE(run.Run()) << c.shown;
    EXPECT_EQ(run.logger.settings.timeBase, c.timeBase) << c.shown;
  }
}

TEST(ParameterDialog, TitleEntries) {
  struct Case {
    std::string typed;
    std::string title;
  };
  const std::vector<Case> cases = {
      {"Eis", "Eis"},  // only the whole text e ends
      {"ze", "ze"},
      {" z", " z"},
      {"", "Messreihe ohne Titel, aufgezeichnet mit dem Qelvo Datenlogger"},
  };
  for (const Case& c : cases) {
    DialogRun run;
    run.Lines({"10", "", "", ""});
    run.host.Keys("\r");
    run.Lines({c.typed});
    EXPECT_FALSE(run.Run()) << c.typed;
    EXPECT_EQ(run.logger.settings.title, c.title) << c.typed;
  }
}

// z goes back to the previous field (the first field asks again), e ends
// the program, in either case, in every field.
TEST(ParameterDialog, BackAndEndInEveryField) {
  struct Case {
    const char* field;
    std::vector<std::string> before;  // entries of the fields before; the time base is a key
    int backRow;                      // where z leads
  };
  const std::vector<Case> cases = {
      {"run time", {}, kRunTimeRow},
      {"minimum", {"10"}, kRunTimeRow},
      {"maximum", {"10", ""}, kMinimumRow},
      {"interval", {"10", "", ""}, kMaximumRow},
      {"time base", {"10", "", "", ""}, kIntervalRow},
      {"title", {"10", "", "", "", "u"}, kTimeBaseRow},
  };
  for (const Case& c : cases) {
    const bool keyField = std::string(c.field) == "time base";
    for (const std::string key : {"z", "Z", "e", "E"}) {
      const std::string label = std::string(c.field) + " " + key;
      DialogRun run;
      for (std::size_t i = 0; i < c.before.size(); ++i) {
        if (i == 4)
          run.host.Keys(c.before[i]);
        else
          run.Lines({c.before[i]});
      }
      run.host.Keys(keyField ? key : key + "\r");
      if (key == "z" || key == "Z") {
        run.WaitsAt(c.backRow, label);
        run.host.Keys(c.backRow == kTimeBaseRow ? "e" : "e\r");
      }
      EXPECT_TRUE(run.Run()) << label;
    }
  }
}

TEST(ParameterDialog, FieldReachedAgainIsAskedAnew) {
  DialogRun run;
  run.Lines({"10", "1", "z", "2", "5", ""});
  run.host.Keys("x");
  run.Lines({"T"});
  EXPECT_FALSE(run.Run());
  EXPECT_EQ(run.logger.settings.yMin, 2.0f);
  EXPECT_EQ(run.logger.settings.yMax, 5.0f);
  EXPECT_EQ(run.logger.settings.runSeconds, 600);
}

TEST(ParameterDialog, ScreenAfterACompleteEntry) {
  DialogRun run;
  run.Lines({"10", "1,5", "", ""});
  run.host.Keys("u");
  run.Lines({"Messung"});
  EXPECT_FALSE(run.Run());
  const std::vector<std::string> rows = {
      " Bitte Laufzeit in Min eingeben (X-Achse); mit [Enter] abschließen",
      " > 10 ",
      "",
      " Bitte MINIMALwert der Y-Achse (Messwerte) eingeben; mit [Enter] abschließen",
      " > 1.5 ",
      "",
      " Bitte MAXIMALwert der Y-Achse (Messwerte) eingeben; mit [Enter] abschließen",
      " > 20 ",
      "",
      " Bitte Aufzeichnungsintervall in Sekunden (max. 32767) eingeben; keine Eingabe",
      " für automatische Berechnung (max. 600 Messwerte); mit [Enter] abschließen",
      " > auto",
      "",
      " Zeitbasis (X-Achse) bestimmen: U für Uhrzeit; andere Eingabe für Laufzeit",
      " > Uhrzeit",
      "",
      " Bitte Titel der Messreihe eingeben; mit [Enter] abschließen",
      " > Messung",
  };
  for (std::size_t i = 0; i < rows.size(); ++i)
    EXPECT_EQ(run.host.Row(static_cast<int>(i) + 5), Padded(rows[i])) << "row " << i + 5;
  EXPECT_THAT(run.host.Row(2), StartsWith(" >>  Qelvo 1.34"));
  EXPECT_EQ(run.logger.settings.runSeconds, 600);
  EXPECT_EQ(run.logger.settings.yMin, 1.5f);
  EXPECT_EQ(run.logger.settings.yMax, 20.0f);
  EXPECT_EQ(run.logger.settings.intervalSeconds, 1);
  EXPECT_EQ(run.logger.settings.timeBase, TimeBase::ClockTime);
  EXPECT_EQ(run.logger.settings.title, "Messung");
}

// The input row is blanked under the prompt and the cursor waits at its
// first column.
TEST(ParameterDialog, PromptLineBlanksTheRowBelow) {
  DialogRun run;
  SetCursor(7, 1);
  PrintText(std::string(80, 'x'));
  PrintText(std::string(5, 'y'));
  SetCursor(7, 1);
  PromptLine("Frage");
  EXPECT_EQ(run.host.Row(7), "Frage" + std::string(75, 'x'));
  EXPECT_EQ(run.host.Row(8), Padded(""));
  EXPECT_EQ(CursorRow(), 8);
  EXPECT_EQ(CursorColumn(), 1);
}

}  // namespace
