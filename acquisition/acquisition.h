// Meter acquisition: one reading per call from the source deviceType selects.
#pragma once

#include "text/text.h"

void AcquireReading(Text& modeOut, Text& unitOut);
