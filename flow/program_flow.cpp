#include "flow/program_flow.h"

#include <algorithm>
#include <vector>

#include "acquisition/acquisition.h"
#include "acquisition/time_base.h"
#include "state/logger_state.h"
#include "flow/recording_loop.h"
#include "flow/traps.h"
#include "pc/clock.h"
#include "pc/console.h"
#include "pc/files.h"
#include "pc/program_exit.h"
#include "pc/serial.h"
#include "recording/recording.h"
#include "setup/setup.h"

namespace {

enum : int {
  kStartUp = 1,
  kParameters = 2,
  kDevice = 3,
  kBackToParameters = 4,
  kPortMenu = 5,
  kFirstRequest = 6,
  kClearKey = 7,
  kWaitingScreen = 8,
  kArmWaiting = 9,
  kWaitReading = 10,
  kWaitBackKey = 11,
  kWaitEndKey = 12,
  kWaitUnitTest = 13,
  kArmDisplay = 14,
  kMainMode = 15,
  kEgaMode = 16,
  kMainViewport = 17,
  kToRecording = 18,
};

int FlowStep(int step) {
  switch (step) {
    case kStartUp: StartUpValues(); return kParameters;
    case kParameters:
      ClearScreen();
      ParameterDialog(logger.settings.title);
      return kDevice;
    case kDevice: DeviceMenu(); return kBackToParameters;
    case kBackToParameters: return logger.meter.deviceType == MeterType::Back ? kParameters : kPortMenu;
    case kPortMenu:
      if (UsesPort(logger.meter.deviceType)) {
        if (PortMenu() == PortChoice::Back) return kDevice;
      }
      return kFirstRequest;
    case kFirstRequest:
      if (UsesPort(logger.meter.deviceType)) ComWrite("D");
      return kClearKey;
    case kClearKey: logger.keyText.clear(); return kWaitingScreen;
    case kWaitingScreen: {
      static const Text waiting = Cp437("***  Warte auf Daten;    zurück = [z]     Ende = [e]    ***");
      ClearScreen();
      SetCursor(12, 12);
      PrintText(waiting, true);
      return kArmWaiting;
    }
    case kArmWaiting: ArmTrap(Trap::Waiting); return kWaitReading;
    case kWaitReading: AcquireReading(logger.reading.modeText, logger.reading.unitText); return kWaitBackKey;
    case kWaitBackKey:
      if (logger.keyText == "Z") {
        CloseComChannel();
        RestorePortTable();
        return kDevice;
      }
      return kWaitEndKey;
    case kWaitEndKey:
      if (IsEndKey(logger.keyText)) EndProgram();
      // Enter has no effect here; the key watch would otherwise keep it.
      if (logger.keyText == Text(1, kEnter)) logger.keyText.clear();
      return kWaitUnitTest;
    case kWaitUnitTest: return logger.reading.unitText.empty() ? kWaitReading : kArmDisplay;
    case kArmDisplay: ArmTrap(Trap::DisplayFallback); return kMainMode;
    case kMainMode: SetScreenMode(ScreenMode::Graphics350); return kEgaMode;
    case kEgaMode: logger.egaMode = 350; return kMainViewport;
    case kMainViewport: SetViewport(39, 14, 639, 307, 10, -1); return kToRecording;
    case kToRecording: return kRecordingSetUp;
  }
  return kParameters;
}

int ProgramStep(int step) { return step >= kRecordingSetUp ? RecordingStep(step) : FlowStep(step); }

const std::vector<int>& StepOrder() {
  static const std::vector<int> order = [] {
    std::vector<int> steps;
    for (int step = kStartUp; step <= kToRecording; ++step) steps.push_back(step);
    for (int step : RecordingSteps()) steps.push_back(step);
    std::sort(steps.begin(), steps.end());
    return steps;
  }();
  return order;
}

// Where a failure happened, for the standard failure message.
const char* StepPlace(int step) {
  if (step <= kParameters) return "ParameterDialog";
  if (step <= kBackToParameters) return "DeviceMenu";
  if (step == kPortMenu) return "PortMenu";
  if (step <= kWaitingScreen) return "Messgeraet-Anfrage";
  if (step <= kWaitUnitTest) return "AcquireReading (Warte auf Daten)";
  if (step < kRecordingSetUp) return "SetScreenMode";
  if (step < 1090) return "DrawGraph";
  if (step < 1160) return "AcquireReading (Startaufforderung)";
  if (step < 1240) return "Aufzeichnungsbeginn";
  if (step < 1380) return "Aufzeichnung";
  return "Aufzeichnungsende";
}

void CloseEverything() {
  try {
    CloseComChannel();
  } catch (const Failure&) {
  }
  CloseAllFiles();
}

}  // namespace

int RunProgram() {
  ResetTraps();
  SetFallbackResumeStep(kRecordingSetUp);
  LastDeviceFailure() = DeviceFailureRecord{};
  try {
    SetScreenMode(ScreenMode::Text);
    try {
      RunSteps(ProgramStep, StepOrder(), kStartUp);
    } catch (const Failure& failure) {
      DisarmTraps();
      const char* place = StepPlace(CurrentStep());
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
  OfferFileDeletion(logger.files.screenshotAdopted);
  ShowExitScreen();
}
