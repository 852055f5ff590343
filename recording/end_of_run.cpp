// Placeholder.
#include "recording/recording.h"

void AdoptScreenCapture(std::int16_t&) {}
void OfferFileDeletion(std::int16_t) {}
