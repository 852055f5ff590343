// A whole file of this machine read or written at once, by its path: the
// data file that --show and --export read, the picture --png writes.
#pragma once

#include <string>
#include <string_view>

// Reads the regular file at `path`; false with the system's reason in
// `why` when it cannot.
bool ReadWholeFile(const std::string& path, std::string& bytes, std::string& why);
// Writes `bytes` under a hidden name beside `path` and renames it to
// `path` once it is on the disk, so that the name never holds part of the
// file; false with the system's reason in `why`, nothing left behind.
bool WriteWholeFile(const std::string& path, std::string_view bytes, std::string& why);
