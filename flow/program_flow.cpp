#include "flow/program_flow.h"

#include <vector>

#include "acquisition/acquisition.h"
#include "time/time_base.h"
#include "state/logger_state.h"
#include "flow/recording_loop.h"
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

constexpr StepRow kFlow[] = {
    {Step::StartUp, kInParameters, [] { StartUpValues(); return Step::Next; }},
    {Step::Parameters, kInParameters,
     [] {
       TellRunStatus(RunState::Dialog);
       ClearScreen();
       ParameterDialog(logger.settings);
       return Step::Next;
     }},
    {Step::DeviceMenu, kInDeviceMenu, [] { DeviceMenu(); return Step::Next; }},
    {Step::BackToParameters, kInDeviceMenu,
     [] { return logger.meter.deviceType == MeterType::Back ? Step::Parameters : Step::Next; }},
    {Step::PortMenu, kInPortMenu,
     [] {
       if (UsesPort(logger.meter.deviceType) && PortMenu() == PortChoice::Back) return Step::DeviceMenu;
       return Step::Next;
     }},
    {Step::FirstRequest, kInRequest,
     [] {
       if (UsesPort(logger.meter.deviceType)) ComWrite("D");
       return Step::Next;
     }},
    {Step::ClearKey, kInRequest, [] { logger.keyText.clear(); return Step::Next; }},
    {Step::WaitingScreen, kInRequest,
     [] {
       static const Text waiting = Cp437("***  Warte auf Daten;    zurück = [z]     Ende = [e]    ***");
       TellRunStatus(RunState::Waiting);
       ClearScreen();
       SetCursor(12, 12);
       PrintText(waiting, true);
       return Step::Next;
     }},
    {Step::ArmWaiting, kInWaiting, [] { ArmTrap(Trap::Waiting); return Step::Next; }},
    {Step::WaitReading, kInWaiting,
     [] {
       AcquireReading(logger.reading.modeText, logger.reading.unitText);
       return Step::Next;
     }},
    {Step::WaitBackKey, kInWaiting,
     [] {
       if (logger.keyText != "Z") return Step::Next;
       CloseComChannel();
       RestorePortTable();
       return Step::DeviceMenu;
     }},
    {Step::WaitEndKey, kInWaiting,
     [] {
       if (IsEndKey(logger.keyText)) EndProgram();
       // Enter has no effect here; the key watch would otherwise keep it.
       if (logger.keyText == Text(1, kEnter)) logger.keyText.clear();
       return Step::Next;
     }},
    {Step::WaitUnitTest, kInWaiting,
     [] { return logger.reading.unitText.empty() ? Step::WaitReading : Step::Next; }},
    {Step::ArmDisplay, kInScreenMode, [] { ArmTrap(Trap::DisplayFallback); return Step::Next; }},
    {Step::MainMode, kInScreenMode, [] { SetScreenMode(ScreenMode::Graphics350); return Step::Next; }},
    {Step::EgaMode, kInScreenMode, [] { logger.egaMode = 350; return Step::Next; }},
    {Step::MainViewport, kInScreenMode, [] { SetViewport(39, 14, 639, 307, 10, -1); return Step::Next; }},
    {Step::ToRecording, kInScreenMode, [] { return Step::GraphArmWaiting; }},
};
static_assert(InStepOrder(kFlow, Step::StartUp));
static_assert(std::size(kFlow) == static_cast<std::size_t>(Step::GraphArmWaiting));

// The whole program: the flow's rows, then the recording loop's.
std::span<const StepRow> ProgramSteps() {
  static const std::vector<StepRow> table = [] {
    std::vector<StepRow> rows(FlowSteps().begin(), FlowSteps().end());
    rows.insert(rows.end(), RecordingSteps().begin(), RecordingSteps().end());
    return rows;
  }();
  return table;
}

void CloseEverything() {
  try {
    CloseComChannel();
  } catch (const Failure&) {
  }
  CloseAllFiles();
}

}  // namespace

std::span<const StepRow> FlowSteps() { return kFlow; }

int RunProgram() {
  ResetTraps();
  SetFallbackResumeStep(Step::GraphArmWaiting);
  LastDeviceFailure() = DeviceFailureRecord{};
  try {
    SetScreenMode(ScreenMode::Text);
    try {
      RunSteps(ProgramSteps(), Step::StartUp);
    } catch (const Failure& failure) {
      DisarmTraps();
      const char* place = CurrentRow().place;
      try {
        ShowFailureMessage(failure, place);
      } catch (const Failure&) {
        ExitProgram(255);  // the screen itself failed; end all the same
      }
    }
  } catch (const ProgramExit& exit) {
    CloseEverything();
    return exit.code;
  }
  return 255;
}

void EndProgram() {
  CloseComChannel();
  RestorePortTable();
  OfferFileDeletion(logger.files);
  ShowExitScreen();
}
