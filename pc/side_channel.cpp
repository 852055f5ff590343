#include "pc/side_channel.h"

namespace {
SideChannel* current = nullptr;
}  // namespace

void SetSideChannel(SideChannel* channel) { current = channel; }
bool SideChannelListening() { return current != nullptr; }

void NoteStatus(const RunStatus& status) {
  if (current != nullptr) current->Status(status);
}

void NoteSample(const SampleNote& sample) {
  if (current != nullptr) current->Sample(sample);
}

void NoteSummary(const SummaryNote& summary) {
  if (current != nullptr) current->Summary(summary);
}
