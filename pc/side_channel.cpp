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

void NoteFailure(const FailureNote& failure) {
  if (current != nullptr) current->Failure(failure);
}

void BothSideChannels::Status(const RunStatus& status) {
  if (first_ != nullptr) first_->Status(status);
  if (second_ != nullptr) second_->Status(status);
}

void BothSideChannels::Sample(const SampleNote& sample) {
  if (first_ != nullptr) first_->Sample(sample);
  if (second_ != nullptr) second_->Sample(sample);
}

void BothSideChannels::Summary(const SummaryNote& summary) {
  if (first_ != nullptr) first_->Summary(summary);
  if (second_ != nullptr) second_->Summary(summary);
}

void BothSideChannels::Failure(const FailureNote& failure) {
  if (first_ != nullptr) first_->Failure(failure);
  if (second_ != nullptr) second_->Failure(failure);
}
