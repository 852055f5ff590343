// Writing to a file descriptor of this machine: the terminal a host draws
// on, the standard output it leaves its last words on.
#pragma once

#include <string_view>

// How long a full non-blocking descriptor may take no byte at all before the
// writer gives up on it.
inline constexpr int kWriteStallMillis = 1000;

// Writes all of data to fd. A write interrupted by a signal is made again; a
// non-blocking descriptor that is full is waited on until it takes more, up
// to kWriteStallMillis each time. Returns false when the rest could not be
// written: the descriptor failed (a terminal that is gone) or stayed full.
bool WriteAll(int fd, std::string_view data);
