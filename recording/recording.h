// Recording files and statistics.
#pragma once

#include <cstdint>

#include "state/logger_state.h"
#include "text/text.h"

// The measurement data file: created with its header, one row per sample,
// the summary at the end.
void OpenDataFile(RecordingFiles& files, const RunSettings& settings, const Reading& reading);
void WriteDataRow(const RunSettings& settings, const Reading& reading, const RunClock& clock,
                  RecordingFiles& files);
void WriteFileSummary(const RunSettings& settings, const Statistics& stats);
// The row just written and the summary, told to the host's side channel.
void TellSample(std::int32_t number, const RunSettings& settings, const Reading& reading, const RunClock& clock,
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
void SaveFinalPicture(RecordingFiles& files);
void AdoptScreenCapture(RecordingFiles& files);
void OfferFileDeletion(const RecordingFiles& files);
