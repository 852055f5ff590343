#include "flow/recording_loop.h"

#include "acquisition/acquisition.h"
#include "acquisition/time_base.h"
#include "state/logger_state.h"
#include "flow/program_flow.h"
#include "flow/traps.h"
#include "display/display.h"
#include "pc/clock.h"
#include "pc/console.h"
#include "pc/files.h"
#include "recording/recording.h"
#include "setup/setup.h"
#include "pc/serial.h"

namespace {

// Step numbers: ten times the step of the loop, plus the part within a step
// where a failure may resume in its middle.
enum : int {
  kArmWaiting = 1010,
  kDataWindow = 1020,
  kTitleLine = 1030,
  kAxisLabels = 1040,
  kGrid = 1050,
  kPromptStart = 1060,
  kPromptBack = 1070,
  kClearKey = 1080,
  kTickReset = 1090,
  kPromptReading = 1100,
  kPromptStatus = 1110,
  kPromptEnd = 1120,
  kPromptEnter = 1130,
  kPromptBackKey = 1140,
  kPromptPace = 1150,
  kStartTone = 1160,
  kClearPlot = 1170,
  kViewport = 1180,
  kRecordingGrid = 1190,
  kRecordingWindow = 1200,
  kOpenFile = 1210,
  kStartSeconds = 1220,
  kClockLabels = 1230,
  kPassClearKey = 1240,
  kArmRecording = 1250,
  kNewSecond = 1260,
  kPassReading = 1262,
  kSixHourReopen = 1263,
  kPreviousElapsed = 1270,
  kDisarm = 1280,
  kElapsed = 1290,
  kElapsedText = 1300,
  kPassStatus = 1310,
  kSample = 1320,
  kEndTest = 1330,
  kKeyPoll = 1340,
  kQuitKey = 1350,
  kQuitPrompt = 1360,
  kQuitTest = 1370,
  kSummary = 1380,
  kFinalFigures = 1390,
  kCapture = 1400,
  kEnd = 1410,
};

constexpr int kSteps[] = {
    kArmWaiting,  kDataWindow,     kTitleLine,    kAxisLabels,     kGrid,         kPromptStart,  kPromptBack,
    kClearKey,    kTickReset,      kPromptReading, kPromptStatus,  kPromptEnd,    kPromptEnter,  kPromptBackKey,
    kPromptPace,  kStartTone,      kClearPlot,    kViewport,       kRecordingGrid, kRecordingWindow, kOpenFile,
    kStartSeconds, kClockLabels,   kPassClearKey, kArmRecording,   kNewSecond,    kPassReading,  kSixHourReopen,
    kPreviousElapsed, kDisarm,     kElapsed,      kElapsedText,    kPassStatus,   kSample,       kEndTest,
    kKeyPoll,     kQuitKey,        kQuitPrompt,   kQuitTest,       kSummary,      kFinalFigures, kCapture,
    kEnd,
};

constexpr int kDeviceStep = 3;


bool SampleDue() {
  // The product is taken in 64 bits: a recording that runs on past its
  // planned end must not overflow it.
  return static_cast<std::int64_t>(logger.progress.sampleCount) * logger.settings.intervalSeconds <= logger.clock.elapsedSeconds;
}

void RecordSample() {
  UpdateStatistics();
  WriteDataRow(logger.reading.unitText);
  PlotSample();
  logger.progress.sampleCount += 1;
  logger.progress.lastRecordedValue = logger.reading.currentValue;
}

}  // namespace

std::span<const int> RecordingSteps() { return kSteps; }

void ShowQuitPrompt(std::int16_t& quitState) {
  SetCursor(25, 56);
  if (logger.progress.blinkToggle != 0)
    PrintText(" BEENDEN ?  [J]a / [N]ein");
  else
    PrintText(Text(25, ' '));
  Text key = UpperCase(logger.keyText);
  if (key == "N") {
    quitState = 0;
    PlayTone(4000, 1);
  }
  if (key == "J") quitState = 2;
}

int RecordingStep(int step) {
  switch (step) {
    // Set-up.
    case kArmWaiting: ArmTrap(Trap::Waiting); return kDataWindow;
    case kDataWindow: SetDataWindow(); return kTitleLine;
    case kTitleLine: DrawTitleLine(logger.reading.modeText, logger.reading.unitText, logger.settings.title); return kAxisLabels;
    case kAxisLabels: DrawAxisLabels(); return kGrid;
    case kGrid: DrawGrid(); return kPromptStart;
    case kPromptStart:
      SetCursor(11, 26);
      PrintText("   Aufzeichnung starten = [Enter]   ", true);
      return kPromptBack;
    case kPromptBack: {
      static const Text back = Cp437("   zurück = [z]        Ende = [e]   ");
      SetCursor(12, 26);
      PrintText(back, true);
      return kClearKey;
    }
    case kClearKey: logger.keyText.clear(); return kTickReset;

    // Start prompt, paced at 7 ticks a pass.
    case kTickReset: WaitTicks(0); return kPromptReading;
    case kPromptReading: AcquireReading(logger.reading.modeText, logger.reading.unitText); return kPromptStatus;
    case kPromptStatus: ShowStatusRows(logger.progress.quitState, logger.reading.modeText, logger.reading.unitText); return kPromptEnd;
    case kPromptEnd:
      if (IsEndKey(logger.keyText)) EndProgram();
      return kPromptEnter;
    case kPromptEnter: return logger.keyText == Text(1, kEnter) ? kStartTone : kPromptBackKey;
    case kPromptBackKey:
      if (logger.keyText == "Z") {
        SetScreenMode(ScreenMode::Text);
        CloseComChannel();
        RestorePortTable();
        return kDeviceStep;
      }
      return kPromptPace;
    case kPromptPace: WaitTicks(6); return kTickReset;

    // Start of recording.
    case kStartTone: PlayTone(4000, 1); return kClearPlot;
    case kClearPlot: ClearScreen(); return kViewport;
    case kViewport:
      if (logger.egaMode == 350)
        SetViewport(39, 14, 639, 307, 10, -1);
      else
        SetViewport(39, 8, 639, 174, 1, -1);
      return kRecordingGrid;
    case kRecordingGrid: DrawGrid(); return kRecordingWindow;
    case kRecordingWindow: SetDataWindow(); return kOpenFile;
    case kOpenFile:
      OpenDataFile(logger.files.dataFileName, logger.settings.title, logger.reading.modeText, logger.reading.unitText);
      return kStartSeconds;
    case kStartSeconds: logger.clock.startSeconds = TickSeconds(); return kClockLabels;
    case kClockLabels:
      if (logger.settings.timeBase == "U") DrawClockLabels();
      return kPassClearKey;

    // Recording pass. The reading of a new second is taken before the
    // elapsed time is brought up to date, under the recording trap.
    case kPassClearKey: logger.keyText.clear(); return kArmRecording;
    case kArmRecording: ArmTrap(Trap::Recording); return kNewSecond;
    case kNewSecond:
      if (logger.clock.previousElapsed < logger.clock.elapsedSeconds) {
        logger.progress.blinkToggle = static_cast<std::int16_t>(~logger.progress.blinkToggle);
        return kPassReading;
      }
      return kPreviousElapsed;
    case kPassReading: AcquireReading(logger.reading.modeText, logger.reading.unitText); return kSixHourReopen;
    case kSixHourReopen:
      if (logger.clock.elapsedSeconds % 21600 == 0) {
        CloseChannel(FileChannel::DataFile);
        AppendFileChannel(FileChannel::DataFile, logger.files.dataFileName);
      }
      return kPreviousElapsed;
    case kPreviousElapsed: logger.clock.previousElapsed = logger.clock.elapsedSeconds; return kDisarm;
    case kDisarm: DisarmTraps(); return kElapsed;
    case kElapsed: UpdateElapsed(logger.clock.startSeconds); return kElapsedText;
    case kElapsedText: logger.clock.elapsedText = FormatElapsed(logger.clock.elapsedSeconds); return kPassStatus;
    case kPassStatus: ShowStatusRows(logger.progress.quitState, logger.reading.modeText, logger.reading.unitText); return kSample;
    case kSample:
      if (SampleDue()) RecordSample();
      return kEndTest;
    case kEndTest: return logger.clock.elapsedSeconds == logger.settings.runSeconds ? kSummary : kKeyPoll;
    case kKeyPoll:
      if (logger.keyText.empty()) logger.keyText = UpperCase(PollKey());
      return kQuitKey;
    case kQuitKey:
      if (IsEndKey(logger.keyText)) {
        logger.progress.quitState = 1;
        PlayTone(4000, 1);
      }
      return kQuitPrompt;
    case kQuitPrompt:
      if (logger.progress.quitState == 1) ShowQuitPrompt(logger.progress.quitState);
      return kQuitTest;
    case kQuitTest:
      if (logger.progress.quitState == 2) return kSummary;
      // Nothing changes before the next second unless a key arrives, a
      // reading is due or a sample is still to be caught up: sleep till then.
      if (logger.clock.previousElapsed == logger.clock.elapsedSeconds && !SampleDue()) SleepUntilNextSecond(true);
      return kPassClearKey;

    // End of recording.
    case kSummary: WriteFileSummary(); return kFinalFigures;
    case kFinalFigures: ShowFinalSummary(logger.reading.unitText); return kCapture;
    case kCapture: AdoptScreenCapture(logger.files.screenshotAdopted); return kEnd;
    case kEnd: EndProgram();
  }
  return kDeviceStep;
}
