#include "pc/host.h"

#include <cstdlib>

#include "pc/console.h"

namespace {
Host* current = nullptr;
}

void SetHost(Host* host) {
  current = host;
  ResetConsole();
}

Host& CurrentHost() {
  if (current == nullptr) std::abort();  // the program runs only on a host
  return *current;
}

Host* CurrentHostOrNull() { return current; }
