/*
 * Fills lines greedily, word by word, holding back the blanks before a word until it is known
 * whether the word fits. The open line is stored when a word overflows it, at a line feed, or at
 * the end if not empty.
 */
#include "text/wrap.h"

#include <algorithm>

std::vector<Text> WrapWords(std::string_view text, std::size_t width) {
  width = std::max<std::size_t>(width, 1);
  std::vector<Text> lines;
  Text line;
  std::size_t gap = 0;  // blanks since the last word
  // A word on a line of its own, cut into pieces where it is too long.
  auto startLine = [&](std::string_view word) {
    for (; word.size() > width; word.remove_prefix(width)) lines.emplace_back(word.substr(0, width));
    line.assign(word);
  };
  std::size_t at = 0;
  while (at < text.size()) {
    if (text[at] == '\n') {
      lines.push_back(std::move(line));
      line.clear();
      gap = 0;
      ++at;
      continue;
    }
    if (text[at] == ' ') {
      ++gap;
      ++at;
      continue;
    }
    const std::size_t end = std::min(text.find_first_of(" \n", at), text.size());
    const std::string_view word = text.substr(at, end - at);
    at = end;
    // An exact fit counts: 5 characters, 1 blank and a 4-letter word fill a width of 10.
    if (line.size() + gap + word.size() <= width) {
      line.append(gap, ' ');
      line += word;
    } else {
      // Must come before startLine, which overwrites line.
      if (!line.empty()) lines.push_back(std::move(line));
      startLine(word);
    }
    gap = 0;
  }
  if (!line.empty()) lines.push_back(std::move(line));
  return lines;
}
