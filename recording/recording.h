// Recording files and statistics.
#pragma once

#include <cstdint>

#include "text/text.h"

void OpenDataFile(Text& dataFileName, const Text& title, const Text& modeText, const Text& unitText);
void WriteDataRow(const Text& unitText);
void WriteFileSummary();

void UpdateStatistics();

void AdoptScreenCapture(std::int16_t& screenshotAdopted);
void OfferFileDeletion(std::int16_t screenshotAdopted);
