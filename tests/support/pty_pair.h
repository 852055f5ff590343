// A bare pseudo-terminal pair standing for a serial line: the program's
// side is `path` (the slave), the test plays the meter on `master`.
#pragma once

#include <termios.h>

#include <cstddef>
#include <string>

class PtyPair {
 public:
  PtyPair();
  ~PtyPair();
  PtyPair(const PtyPair&) = delete;
  PtyPair& operator=(const PtyPair&) = delete;

  // Waits until `count` bytes have come out of the line (or the patience
  // has run out) and returns what came.
  std::string ReadMaster(std::size_t count);
  termios SlaveLine() const;

  int master = -1;
  int slave = -1;
  std::string path;
};
