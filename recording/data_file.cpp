// The measurement data file MMDDhhmm.txt: header, one row per sample, and
// the summary. It is channel 2 from the start to the end of a recording.
#include "time/time_base.h"
#include "state/logger_state.h"
#include "pc/clock.h"
#include "pc/failure.h"
#include "pc/files.h"
#include "text/format.h"
#include "recording/recording.h"

#include "pc/side_channel.h"

namespace {


// Number texts in a row drop the blank of their sign position; a negative
// value keeps its "-".
Text RowNumber(const Text& numberText) {
  return !numberText.empty() && numberText[0] == ' ' ? numberText.substr(1) : numberText;
}

// "MMDDhhmm-n" for the first n at which neither MMDDhhmm-n.txt nor
// MMDDhhmm-n.png is taken: a data file and its picture keep one number.
Text FreeStem(const Text& name) {
  Text stem = name.substr(0, name.size() - 4);
  for (std::int32_t n = 1;; ++n) {
    Text candidate = stem + "-" + RowNumber(NumberText(n));
    if (!FileExists(candidate + ".txt") && !FileExists(PictureFileName(candidate + ".txt"))) return candidate;
  }
}

// The name of a recording started in the minute of `name` (MMDDhhmm.txt).
// An earlier recording of that name that has ended moves aside, its data
// file and its picture to the first free MMDDhhmm-n.txt and MMDDhhmm-n.png,
// so the new one keeps the name. One still running (another Qelvo holds
// its data file) is left alone: the new recording takes the free name; so
// is every older one where `keepOlder` (recording after recording, where
// the file of a run cut short by a power cut stays as it was).
Text ChooseRecordingName(const Text& name, bool keepOlder) {
  const Text picture = PictureFileName(name);
  const bool data = FileExists(name), pictured = FileExists(picture);
  if (!data && !pictured) return name;
  const Text aside = FreeStem(name);
  if (keepOlder || (data && FileHeldElsewhere(name))) return aside + ".txt";
  if (data) RenameFile(name, aside + ".txt");
  if (!pictured) return name;
  // A picture that cannot be moved (a link, say) stays where it is; the new
  // recording then keeps its data file and says at the end that its
  // picture could not be written.
  try {
    RenameFile(picture, PictureFileName(aside + ".txt"));
  } catch (const Failure&) {
  }
  return name;
}

void RaiseCreationFailureIfAny(const FileStepState& steps) {
  if (steps.creationFailure) throw *steps.creationFailure;
}

// "where" of a summary line: the date and time of the extreme in clock
// mode, its elapsed seconds in run-time mode.
Text ExtremeWhere(const RunSettings& settings, const Text& date, const Text& time, std::int32_t seconds) {
  static const Text secondsWord = "Sekunden";
  if (settings.timeBase == TimeBase::ClockTime) return date + "  " + time;
  return PlainNumberText(seconds) + secondsWord;
}

void WriteHeader(const RunSettings& settings, const Reading& reading) {
  Text header = "; Messdaten-Datei des Programms Qelvo 1.34; angelegt " + DateText() + ", " + SystemTimeText() +
                " Uhr" + kLineEnd;
  header += kLineEnd;
  header += "; " + settings.title + kLineEnd;
  header += kLineEnd;
  // Two tabs in clock mode put the heading over the values behind the
  // eight-character times; one tab in run-time mode.
  header += settings.timeBase == TimeBase::ClockTime ? ";Zeit\t\t " : ";Sek.\t ";
  header += reading.modeText + "(" + reading.unitText + ")" + kLineEnd;
  header += kLineEnd;
  WriteChannel(FileChannel::DataFile, header);
}

}  // namespace

Text PictureFileName(const Text& dataFileName) { return dataFileName.substr(0, dataFileName.size() - 4) + ".png"; }

void OpenDataFile(RecordingFiles& files, FileStepState& steps, const RunSettings& settings, const Reading& reading,
                  bool keepOlder) {
  steps.creationFailure.reset();
  steps.dataFile = {};
  ReleaseChannelHold(FileChannel::DataFile);  // an earlier recording of this run has ended
  // The name comes from one reading of the clock: month, day, hour, minute.
  Text date, time;
  SystemDateTimeTexts(date, time);
  Text name = date.substr(0, 2) + date.substr(3, 2) + time.substr(0, 2) + time.substr(3, 2) + ".txt";

  try {
    {
      // Named, made and held while no other Qelvo names its recording, so
      // that neither takes the other's file.
      const NamingTurn turn;
      name = ChooseRecordingName(name, keepOlder);
      CreateFileChannel(FileChannel::DataFile, name);
      HoldChannelFile(FileChannel::DataFile);
    }
    steps.dataFile = ChannelFileIdentity(FileChannel::DataFile);
    files.dataFileName = name;
    WriteHeader(settings, reading);
  } catch (const Failure& failure) {
    // A file whose header did not go in is closed: it takes no rows.
    try {
      CloseChannel(FileChannel::DataFile);
    } catch (const Failure&) {
    }
    steps.creationFailure = failure;
    throw;
  }
}

// The time a row begins with: the clock time, or the run time in seconds.
Text RowTime(const RunSettings& settings, const RunClock& clock) {
  return settings.timeBase == TimeBase::ClockTime ? clock.clockText : RowNumber(NumberText(clock.elapsedSeconds));
}

void WriteDataRow(const RunSettings& settings, const Reading& reading, const RunClock& clock,
                  RecordingFiles& files, const FileStepState& steps) {
  Text row;
  row.reserve(48);
  row += RowTime(settings, clock);
  row += '\t';
  row += RowNumber(NumberText(reading.currentValue));
  if (settings.timeBase == TimeBase::ClockTime) {
    // The first row and the first row of every new day carry the date.
    Text date = SystemDateText();
    if (date != files.previousDate) {
      row += " ; ";
      row += DateText();
    }
    files.previousDate = date;
  }
  row += kLineEnd;
  RaiseCreationFailureIfAny(steps);
  WriteChannel(FileChannel::DataFile, row);
}

void WriteFileSummary(const RunSettings& settings, const Statistics& stats, const FileStepState& steps) {
  Text summary = kLineEnd;
  summary += "; Minimalwert " + NumberText(stats.minValue) + " bei " +
             ExtremeWhere(settings, stats.minAtDate, stats.minAtTime, stats.minAtSeconds) + kLineEnd;
  summary += "; Maximalwert " + NumberText(stats.maxValue) + " bei " +
             ExtremeWhere(settings, stats.maxAtDate, stats.maxAtTime, stats.maxAtSeconds) + kLineEnd;
  // The last line of the file has no line end.
  summary += "; Mittelwert  " + NumberText(stats.meanValue);
  RaiseCreationFailureIfAny(steps);
  WriteChannel(FileChannel::DataFile, summary);
}

void ReopenDataFile(const RecordingFiles& files, const FileStepState& steps) {
  CloseChannel(FileChannel::DataFile);
  RaiseCreationFailureIfAny(steps);
  AppendOwnFileChannel(FileChannel::DataFile, files.dataFileName, steps.dataFile);
}

void TellSample(std::int32_t number, const RunSettings& settings, const Reading& reading, const RunClock& clock,
                const Statistics& stats, const RecordingFiles& files) {
  if (!SideChannelListening()) return;
  SampleNote note;
  note.number = number;
  note.dataFile = files.dataFileName;
  note.time = RowTime(settings, clock);
  note.elapsedSeconds = clock.elapsedSeconds;
  note.value = NumberText(reading.currentValue);
  note.mode = reading.modeText;
  note.unit = reading.unitText;
  note.quantity = reading.quantity;
  // Taken after the statistics have seen the sample: an extreme stamped now
  // is this sample's.
  note.lowest = stats.minAtSeconds == clock.elapsedSeconds && stats.minValue == reading.currentValue;
  note.highest = stats.maxAtSeconds == clock.elapsedSeconds && stats.maxValue == reading.currentValue;
  NoteSample(note);
}

void TellSummary(const RunSettings& settings, const Statistics& stats, const RecordingFiles& files) {
  if (!SideChannelListening()) return;
  SummaryNote note;
  note.dataFile = files.dataFileName;
  note.minValue = NumberText(stats.minValue);
  note.maxValue = NumberText(stats.maxValue);
  note.meanValue = NumberText(stats.meanValue);
  note.minAt = ExtremeWhere(settings, stats.minAtDate, stats.minAtTime, stats.minAtSeconds);
  note.maxAt = ExtremeWhere(settings, stats.maxAtDate, stats.maxAtTime, stats.maxAtSeconds);
  note.minAtSeconds = stats.minAtSeconds;
  note.maxAtSeconds = stats.maxAtSeconds;
  NoteSummary(note);
}
