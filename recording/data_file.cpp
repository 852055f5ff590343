// Placeholder.
#include "recording/recording.h"

void OpenDataFile(Text&, const Text&, const Text&, const Text&) {}
void WriteDataRow(const Text&) {}
void WriteFileSummary() {}
