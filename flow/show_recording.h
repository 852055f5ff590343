// A recording's graph drawn again from its data file, by the procedures
// that drew it while it ran: the frame, the title, the axes, the curve and
// the final figures.
#pragma once

#include "recording/data_file_reader.h"

// The Y range that shows every value of the file: its lowest and highest
// value, made a little wider when they are equal (0 to 1 without values).
void DataRange(const DataFileContents& file, float& yMin, float& yMax);

// Draws the graph of the file between yMin and yMax on the current host
// as the recording left it when it ended, its final figures and the prompt
// to end beside them; with waitForKey, alternates the prompt until an end
// key as the recording did.
void ShowRecording(const DataFileContents& file, float yMin, float yMax, bool waitForKey);
