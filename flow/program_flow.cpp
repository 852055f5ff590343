/*
 * Drives the program as a table of steps: an action gets the shared run record and returns the
 * step to go to, with Step::Next for the row that follows. The rows here lead from the start-up
 * values through dialogs, menus and the wait for a first reading to the graph mode, and the
 * recording rows are appended behind them. RunOnce walks the joined table from StartUp and turns a
 * failure or a program exit into an exit code. RunProgram repeats such rounds as long as the given
 * answers ask for it.
 */
#include "flow/program_flow.h"

#include <utility>
#include <vector>

#include "acquisition/acquisition.h"
#include "acquisition/meter_table.h"
#include "display/display.h"
#include "flow/run.h"
#include "state/logger_state.h"
#include "flow/run_status.h"
#include "flow/traps.h"
#include "pc/clock.h"
#include "pc/console.h"
#include "pc/files.h"
#include "pc/program_exit.h"
#include "pc/serial.h"
#include "recording/recording.h"
#include "setup/setup.h"

namespace {

// What the user was doing, for the place of the failure message (UTF-8).
constexpr char kInParameters[] = "Parametereingabe";
constexpr char kInDeviceMenu[] = "Gerätewahl";
constexpr char kInPortMenu[] = "Portwahl";
constexpr char kInRequest[] = "Messgeräte-Anfrage";
constexpr char kInWaiting[] = "Warte auf Daten";
constexpr char kInScreenMode[] = "Grafikumschaltung";

// The rows from WaitReading to WaitUnitTest form a loop that runs until a reading brings a unit
// text. Both key tests stand inside it, ahead of the unit test, so the user can go back or end
// while the meter stays silent.
constexpr StepRow kFlow[] = {
    {Step::StartUp, kInParameters, [](Run& run) { StartUpValues(run.logger); return Step::Next; }},
    {Step::Parameters, kInParameters,
     [](Run& run) {
       TellRunStatus(RunState::Dialog, run.logger.meter, run.logger.settings, run.logger.files);
       ClearScreen();
       ParameterDialog(run.logger.settings, run.given, run.answered);
       return Step::Next;
     }},
    {Step::DeviceMenu, kInDeviceMenu,
     [](Run& run) {
       DeviceMenu(run.logger.meter, run.logger.keyText, run.given, run.answered);
       return Step::Next;
     }},
    {Step::BackToParameters, kInDeviceMenu,
     [](Run& run) { return run.logger.meter.deviceType == MeterType::Back ? Step::Parameters : Step::Next; }},
    {Step::PortMenu, kInPortMenu,
     [](Run& run) {
       MeterSetup& meter = run.logger.meter;
       // A meter type without a port short-circuits the test, so its menu is not shown and the
       // flow goes straight on to the first request.
       if (UsesPort(meter.deviceType) && PortMenu(meter, run.logger.keyText, run.given, run.answered) == PortChoice::Back)
         return Step::DeviceMenu;
       return Step::Next;
     }},
    {Step::FirstRequest, kInRequest,
     [](Run& run) {
       SendFirstRequest(run.logger.meter.deviceType, run.logger.reading);
       return Step::Next;
     }},
    {Step::ClearKey, kInRequest, [](Run& run) { run.logger.keyText.clear(); return Step::Next; }},
    {Step::WaitingScreen, kInRequest,
     [](Run& run) {
       // Converted once and kept, as this row runs again whenever the user comes back through the
       // device menu.
       static const Text waiting = Cp437("***  Warte auf Daten;    zurück = [z]     Ende = [e]    ***");
       TellRunStatus(RunState::Waiting, run.logger.meter, run.logger.settings, run.logger.files);
       ClearScreen();
       SetCursor(12, 12);
       PrintText(waiting, true);
       return Step::Next;
     }},
    {Step::ArmWaiting, kInWaiting, [](Run& run) { run.traps.armed = Trap::Waiting; return Step::Next; }},
    {Step::WaitReading, kInWaiting, TakeReading},
    {Step::WaitBackKey, kInWaiting,
     [](Run& run) {
       // Going back gives up the port first, because the device menu may lead to another meter or
       // port.
       if (run.logger.keyText != "Z") return Step::Next;
       CloseComChannel();
       RestorePortTable(run.logger.meter);
       return Step::DeviceMenu;
     }},
    {Step::WaitEndKey, kInWaiting,
     [](Run& run) {
       // EndProgram does not return, so the lines below run only when the wait goes on.
       if (IsEndKey(run.logger.keyText) || EndRequested()) EndProgram(run);
       // Enter has no effect here; the key watch would otherwise keep it.
       if (run.logger.keyText == Text(1, kEnter)) run.logger.keyText.clear();
       return Step::Next;
     }},
    {Step::WaitUnitTest, kInWaiting,
     [](Run& run) { return run.logger.reading.unitText.empty() ? Step::WaitReading : Step::Next; }},
    {Step::ArmDisplay, kInScreenMode, [](Run& run) { run.traps.armed = Trap::DisplayFallback; return Step::Next; }},
    {Step::MainMode, kInScreenMode, [](Run&) { SetScreenMode(ScreenMode::Graphics350); return Step::Next; }},
    {Step::EgaMode, kInScreenMode, [](Run& run) { run.logger.egaMode = GraphMode::Ega350; return Step::Next; }},
    {Step::MainViewport, kInScreenMode, [](Run& run) { SetGraphViewport(run.logger.egaMode); return Step::Next; }},
    {Step::ToRecording, kInScreenMode, [](Run&) { return Step::GraphArmWaiting; }},
};
static_assert(InStepOrder(kFlow, Step::StartUp));
// Puts the first recording row, GraphArmWaiting, at the index equal to its own step value once the
// tables are joined. A row added on one side only, here or in the step list, stops the build.
static_assert(std::size(kFlow) == static_cast<std::size_t>(Step::GraphArmWaiting));

// The whole program: the flow's rows, then the recording loop's.
std::span<const StepRow> ProgramSteps() {
  // Built on the first call and not changed afterwards, so the returned span stays valid.
  static const std::vector<StepRow> table = [] {
    std::vector<StepRow> rows(FlowSteps().begin(), FlowSteps().end());
    rows.insert(rows.end(), RecordingSteps().begin(), RecordingSteps().end());
    return rows;
  }();
  return table;
}

// A port that fails to close must not keep the files from being closed, so its failure is dropped.
void CloseEverything() {
  try {
    CloseComChannel();
  } catch (const Failure&) {
  }
  CloseAllFiles();
}

}  // namespace

std::span<const StepRow> FlowSteps() { return kFlow; }

int RunProgram(Run& run) { return RunProgram(run, GivenAnswers{}); }

namespace {

// One round from a fresh record, so nothing of an earlier round carries over. The code stays 255
// unless a ProgramExit brings its own.
int RunOnce(Run& run, const GivenAnswers& given, const std::function<void(const GivenAnswers&)>& recordingStarts) {
  run = Run{};
  run.given = given;
  // Repeated runs imply keeping the files, which answers the deletion question of EndProgram
  // beforehand.
  if (given.again) run.given.keep = true;
  run.recordingStarts = recordingStarts;
  int code = 255;
  try {
    SetScreenMode(ScreenMode::Text);
    try {
      RunSteps(run, ProgramSteps(), Step::StartUp);
    } catch (const Failure& failure) {
      run.traps.armed = Trap::None;
      const char* place = CurrentRow(run.traps).place;
      try {
        TellRunStatus(RunState::Failed, run.logger.meter, run.logger.settings, run.logger.files);
        ShowFailureMessage(failure, place);
      } catch (const Failure&) {
        ExitProgram(255);  // the screen itself failed; end all the same
      }
    }
  } catch (const ProgramExit& exit) {
    // The outer try also encloses the failure handler, so an exit raised while the message is
    // shown ends up here too.
    CloseEverything();
    code = exit.code;
  }
  return code;
}

}  // namespace

int RunProgram(Run& run, const GivenAnswers& given, std::function<void(const GivenAnswers&)> recordingStarts) {
  for (;;) {
    const int code = RunOnce(run, given, recordingStarts);
    // Again after a recording that ran to its end; an end key, an end
    // asked for from outside or a failure ends it all.
    if (!given.again || !run.recordingEnded || code != 0 || EndRequested()) return code;
  }
}

int RunProgram() {
  Run run;
  return RunProgram(run);
}

// The port is released before the deletion question, which may wait for the user. ShowExitScreen
// has to leave by an exception or end the process, since this function is declared not to return.
void EndProgram(Run& run) {
  CloseComChannel();
  RestorePortTable(run.logger.meter);
  OfferFileDeletion(run.logger.files, run.fileSteps, run.logger.keyText, TakeAnswer(run.given.keep));
  ShowExitScreen();
}

// A key that arrives during the reading is left in keyText, where the rows after it test it.
Step TakeReading(Run& run) {
  LoggerState& logger = run.logger;
  AcquireReading(logger.meter.deviceType, logger.settings, logger.progress.quitState == QuitState::Asked,
                 logger.reading, logger.clock, logger.keyText);
  return Step::Next;
}
