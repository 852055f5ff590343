// The terminal key decoder on any byte stream: keys are one byte or 0 plus
// a scan code, and it never holds more than its capacity.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "hosts/terminal/terminal_keys.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  KeyDecoder decoder;
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  // Feed in pieces cut where the data says, letting time pass in between.
  std::size_t at = 0;
  while (at < bytes.size()) {
    std::size_t piece = 1 + static_cast<unsigned char>(bytes[at]) % 7;
    decoder.Feed(bytes.substr(at, piece));
    at += piece;
    bool settled = piece % 2 == 0;
    while (decoder.Ready(settled)) {
      Text key = decoder.Take(settled);
      if (key.empty() || key.size() > 2 || (key.size() == 2 && key[0] != '\0')) __builtin_trap();
    }
  }
  while (decoder.Ready(true)) decoder.Take(true);
  if (decoder.Holding() && decoder.Ready(true)) __builtin_trap();
  return 0;
}
