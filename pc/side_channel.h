// What the program tells the outside while it runs, for a host that passes
// it on (a broker, for example). Nothing here changes what the program
// shows, reads or writes; without a side channel the notes go nowhere.
#pragma once

#include <cstdint>
#include <string>

#include "text/quantity.h"
#include "text/text.h"

enum class RunState { Dialog, Waiting, Recording, Ended, Failed };

// Where the run stands. Texts are code page 437, as the program has them.
struct RunStatus {
  RunState state = RunState::Dialog;
  Text dataFile;  // empty until the data file exists
  Text title;
  std::int32_t intervalSeconds = 0;
  std::int32_t runSeconds = 0;
  char meterKey = 0;       // the device menu's key of the meter: '1'..'9' ('9' the simulation), a letter; 0 none yet
  std::string meterName;   // UTF-8, the meter table's name of it; empty when none yet
  std::string meterSlot;   // where the meter was chosen: "com1".."com4" (the port menu's slot), "sim"; empty before
  std::string portDevice;  // the host device behind the meter port; empty when none
};

// One recorded sample, as its row in the data file has it.
struct SampleNote {
  std::int32_t number = 0;  // from 0
  Text dataFile;
  Text time;  // the row's time text
  std::int32_t elapsedSeconds = 0;
  Text value;  // as the row writes it
  Text mode;  // as the meter showed it, blanks trimmed
  Text unit;
  MeterQuantity quantity;  // what the meter's display gave: the mode and unit are made from it
  // The statistics keep this sample as their minimum, their maximum.
  bool lowest = false;
  bool highest = false;
};

// The summary at the end of the data file: each extreme with where it was.
struct SummaryNote {
  Text dataFile;
  Text minValue, maxValue, meanValue;  // as the file writes them
  Text minAt, maxAt;  // as the file writes them ("00:12:45", "14:03:07 ; 21-12-2026")
  std::int32_t minAtSeconds = 0, maxAtSeconds = 0;  // the elapsed seconds of each extreme's sample
};

// A failure: one the recording goes on after, as its error log line
// says it, or one that ends the program.
struct FailureNote {
  int number = 0;
  std::string text;    // the failure's standard text (English)
  std::string detail;  // UTF-8, the host's explanation; may be empty
  Text device;         // the device that failed, as the error log names it; may be empty
  Text elapsedText;    // the run time at the failure, as the error log has it; empty before the recording
  bool ending = false; // the program ends with it
};

class SideChannel {
 public:
  virtual ~SideChannel() = default;
  virtual void Status(const RunStatus&) {}
  virtual void Sample(const SampleNote&) {}
  virtual void Summary(const SummaryNote&) {}
  virtual void Failure(const FailureNote&) {}
};

// Two side channels as one: each note to both.
class BothSideChannels : public SideChannel {
 public:
  BothSideChannels(SideChannel* first, SideChannel* second) : first_(first), second_(second) {}
  void Status(const RunStatus& status) override;
  void Sample(const SampleNote& sample) override;
  void Summary(const SummaryNote& summary) override;
  void Failure(const FailureNote& failure) override;

 private:
  SideChannel* first_;
  SideChannel* second_;
};

void SetSideChannel(SideChannel* channel);
void NoteStatus(const RunStatus& status);
void NoteSample(const SampleNote& sample);
void NoteSummary(const SummaryNote& summary);
void NoteFailure(const FailureNote& failure);
// Whether anyone listens: building a note is skipped when nobody does.
bool SideChannelListening();
