// Speed of the number formatting on the paths every status row and data
// row takes: the number text of a single, the status-row templates and the
// text-to-number conversion of typed and received texts.
#include <benchmark/benchmark.h>

#include <array>
#include <cstddef>
#include <cstdint>

#include "text/format.h"

namespace {

// Readings of the kinds a meter delivers, a few wide and tiny ones among them.
constexpr std::array<float, 8> kValues = {0.1f, -3.5f, 2.0f / 3.0f, 123.456f, 12345678.0f, -0.0004f, 1e-7f, 999.96f};

void NumberTextOfSingles(benchmark::State& state) {
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(NumberText(kValues[i]));
    i = (i + 1) % kValues.size();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(NumberTextOfSingles);

void OneFieldTemplate(benchmark::State& state) {
  static const Text pattern = Cp437(" █ Max####.###");
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(FormatTemplate(pattern, {kValues[i]}));
    i = (i + 1) % kValues.size();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(OneFieldTemplate);

void TwoFieldTemplate(benchmark::State& state) {
  static const Text pattern = Cp437(" █ Aufz####### in###### Sek");
  std::int32_t count = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(FormatTemplate(pattern, {count, std::int64_t{3600} - count}));
    count = (count + 1) % 3600;
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * 2);  // two numbers each
}
BENCHMARK(TwoFieldTemplate);

void TextToNumberOfTexts(benchmark::State& state) {
  static const std::array<Text, 6> texts = {" 12.5", "-.25", "1 000", "0.1", " 1.234568E-02", "&H3F8"};
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(TextToNumber(texts[i]));
    i = (i + 1) % texts.size();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(TextToNumberOfTexts);

}  // namespace
