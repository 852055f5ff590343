// Recording files and statistics.
#pragma once

#include <cstdint>
#include <optional>

#include "pc/failure.h"
#include "pc/host_files.h"
#include "state/logger_state.h"
#include "text/text.h"

// What the file steps of a run keep for its later steps.
struct FileStepState {
  // The failure that kept the data file of this recording from being made.
  // The step that makes the file runs under the waiting trap, which takes
  // the failure and lets the recording start; every later write into the
  // file then reports this failure, not merely a channel that is not open,
  // and no row goes into a file without its header.
  std::optional<Failure> creationFailure;
  // The files this run made, as they were made: a later step removes or
  // reopens a name only while it still leads to the same file, never to one
  // another recording put there.
  FileIdentity dataFile;
  FileIdentity picture;
  FileIdentity capture;
  // A file step that failed at the end of the run is reported on the text
  // screen of the deletion offer, where it can be read, instead of ending
  // the program: one line for each step, in the order the steps ran.
  Text pictureNotice;
  Text captureNotice;
  // The bytes of the picture of the final graph as written, so that it is
  // written again only when the screen no longer shows it.
  Text pictureWritten;
};

// The measurement data file: created with its header, one row per sample,
// the summary at the end.
// `keepOlder`: an older recording of the minute's name keeps it, and this
// one takes the next free name.
void OpenDataFile(RecordingFiles& files, FileStepState& steps, const RunSettings& settings, const Reading& reading,
                  bool keepOlder = false);
void WriteDataRow(const RunSettings& settings, const Reading& reading, const RunClock& clock,
                  RecordingFiles& files, const FileStepState& steps);
void WriteFileSummary(const RunSettings& settings, const Statistics& stats, const FileStepState& steps);
// Closes and opens the data file again (every six hours of a recording),
// the file this recording made and no other.
void ReopenDataFile(const RecordingFiles& files, const FileStepState& steps);
// The row just written and the summary, told to the host's side channel.
void TellSample(std::int32_t number, const RunSettings& settings, const Reading& reading, const RunClock& clock,
                const Statistics& stats,
                const RecordingFiles& files);
void TellSummary(const RunSettings& settings, const Statistics& stats, const RecordingFiles& files);

// Minimum, maximum and mean with the new sample `value`, which has
// `sampleCount` samples before it.
void UpdateStatistics(Statistics& stats, float value, std::int32_t sampleCount, const RunSettings& settings,
                      const RunClock& clock);

// The picture of a recording's final graph beside its data file:
// MMDDhhmm.png for MMDDhhmm.txt.
Text PictureFileName(const Text& dataFileName);

// The end of the run: the picture of the final graph written, a capture
// adopted under the data file's name, and the offer to delete the files.
// The picture is written as soon as the final figures are shown, and again
// when they are left only if the screen has changed since: each call writes
// it unless the picture written last is what the screen shows, in place of
// that one. A picture that cannot be written leaves pictureNotice.
void SaveFinalPicture(RecordingFiles& files, FileStepState& steps);
void AdoptScreenCapture(RecordingFiles& files, FileStepState& steps);
// Shows the notices of the steps before it (and clears them), then asks;
// keyText keeps the last key read. givenKeep answers "n" without a key.
void OfferFileDeletion(const RecordingFiles& files, FileStepState& steps, Text& keyText, bool givenKeep = false);
