// How long a test waits for something it can observe on a real device or
// in another process.
#pragma once

#include <unistd.h>

#include <chrono>

using Clock = std::chrono::steady_clock;

// A generous bound for anything a test waits to see, not a speed check: a
// loaded machine of two cores shows each step within a few seconds.
inline constexpr auto kPatience = std::chrono::seconds(30);

// Looks again every millisecond until `done` holds; false when it did not
// within the patience.
template <typename Done>
bool Eventually(Done done) {
  const auto deadline = Clock::now() + kPatience;
  while (!done()) {
    if (Clock::now() >= deadline) return done();
    usleep(1000);
  }
  return true;
}
