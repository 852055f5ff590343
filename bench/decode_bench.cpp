// Speed of the display-frame decoding of the VC820 family: the value, mode
// and unit of one 14-byte frame, as the acquisition takes them from every
// frame it receives.
#include <benchmark/benchmark.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "acquisition/lcd_decode.h"
#include "tools/meter_encoding.h"

namespace {

// Frames of the kinds a meter sends: the four decimal-point positions, a
// negative reading and an overload display of blank digits.
std::vector<LcdFrame> SampleFrames() {
  std::vector<LcdFrame> frames;
  for (double value : {1.234, -0.567, 12.5, 345.6, 4000.0, 0.0, 99999.0}) {
    const meter::LcdFrameBytes bytes = meter::EncodeLcdFrame(meter::LcdDisplayFor(value));
    LcdFrame frame{};
    for (std::size_t n = 1; n <= meter::kLcdFrameLength; ++n) frame[n] = bytes[n - 1];
    frames.push_back(frame);
  }
  return frames;
}

void DecodeValue(benchmark::State& state) {
  const std::vector<LcdFrame> frames = SampleFrames();
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(DecodeLcdValue(frames[i]));
    i = (i + 1) % frames.size();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(DecodeValue);

// Everything the acquisition takes from one frame.
void DecodeWholeFrame(benchmark::State& state) {
  const std::vector<LcdFrame> frames = SampleFrames();
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(DecodeLcdValue(frames[i]));
    benchmark::DoNotOptimize(LcdModeText(frames[i]));
    benchmark::DoNotOptimize(LcdUnitText(frames[i]));
    i = (i + 1) % frames.size();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(DecodeWholeFrame);

}  // namespace
