// Breaking a text into the lines of the screen.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "text/text.h"

// The lines of a code page 437 text, none wider than `width` (at least 1)
// characters, broken at blanks. The blanks where a line breaks are dropped,
// all others kept (so are blanks that indent the text). A word longer than
// a line is cut at the line's end. A line feed ends a line; blanks at the
// end of the text give no line.
std::vector<Text> WrapWords(std::string_view text, std::size_t width);
