// The failure number an action raises, for tests of the platform services.
#pragma once

#include <functional>

#include "pc/failure.h"

// The number of the Failure the action raised; 0 when it raised none.
inline int FailureOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const Failure& failure) {
    return static_cast<int>(failure.number);
  }
  return 0;
}

// The Failure the action raised; failure 5 "no failure" when it raised none.
inline Failure FailureFrom(const std::function<void()>& action) {
  try {
    action();
  } catch (const Failure& failure) {
    return failure;
  }
  return Failure{FailureNumber::IllegalFunctionCall, "no failure"};
}
