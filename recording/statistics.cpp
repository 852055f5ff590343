// Placeholder.
#include "recording/recording.h"

void UpdateStatistics() {}
