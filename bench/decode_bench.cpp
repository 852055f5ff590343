// Speed of the frame decoding: the value, mode and unit of one 14-byte
// display frame of the VC820 family, and the search and parse of one frame
// of each newer family and of a Metex reply in a stream of them, as the collection loop runs
// them on every frame it receives.
#include <benchmark/benchmark.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include <string>
#include <string_view>

#include "acquisition/es51922_decode.h"
#include "acquisition/fs9922_decode.h"
#include "acquisition/lcd_decode.h"
#include "acquisition/metex_reply.h"
#include "acquisition/scpi_reply.h"
#include "acquisition/ut71x_decode.h"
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

// A stream of frames (a few kinds: ranges, a negative value, an overload)
// searched and parsed frame by frame; items are frames.
void SearchAndParse(benchmark::State& state, FindFrame find, ParseFrame parse, std::vector<std::string> kinds) {
  std::string stream;
  for (int i = 0; i < 64; ++i) stream += kinds[static_cast<std::size_t>(i) % kinds.size()];
  std::int64_t frames = 0;
  for (auto _ : state) {
    std::string_view rest = stream;
    while (!rest.empty()) {
      const FrameSearch search = find(rest, FrameSearchKind::First);
      if (!search.whole) break;
      benchmark::DoNotOptimize(parse(rest.substr(search.start, search.length), ""));
      rest.remove_prefix(search.start + search.length);
      ++frames;
    }
  }
  state.SetItemsProcessed(frames);
}

std::string Fs9922(const char* signDigits, char point, char prefix, char unit) {
  return std::string(signDigits) + ' ' + point + '\x30' + '\x00' + prefix + unit + '\x00' + "\r\n";
}
BENCHMARK_CAPTURE(SearchAndParse, Fs9922, FindFs9922Frame, ReadFs9922Frame,
                  {Fs9922("+1234", '1', '\x00', '\x80'), Fs9922("-3999", '4', '\x40', '\x80'),
                   Fs9922("+0470", '2', '\x20', '\x20'), Fs9922("+?0:?", '2', '\x10', '\x20')});
BENCHMARK_CAPTURE(SearchAndParse, Es51922, FindEs51922Frame, ReadEs51922Frame,
                  {std::string("012345;0008") + "0\r\n", std::string("401234;4008") + "0\r\n",
                   std::string("3047003000") + "00\r\n", std::string("008888;1008") + "0\r\n"});
// Metex replies: readings in a few ranges, an overload, and replies that
// line noise put out of their layout.
BENCHMARK_CAPTURE(SearchAndParse, Metex, FindMetexReply, ReadMetexReply,
                  {std::string("DC  1.234   V\r"), std::string("AC -12.50  mV\r"), std::string("DC   OL     V\r"),
                   std::string("DC  1.2#34   V\r"), std::string("OH  1.000KOhm\r"), std::string("  1.234     V\r")});
BENCHMARK_CAPTURE(SearchAndParse, Ut71x, FindUt71xFrame, ReadUt71xFrame,
                  {std::string("123451121\r\n"), std::string("050002125\r\n"), std::string("1234:2401\r\n"),
                   std::string("::0<:1121\r\n")});

// SCPI reading replies, read in the function the meter reported: readings
// of a few sizes, an overload, several samples, and a reply that is none.
FrameReading ScpiReadingInVolts(std::string_view reply, const Text&) {
  return ReadScpiReply(reply, "\"VOLT:DC +1.000000E+01,+3.000000E-06\"");
}
BENCHMARK_CAPTURE(SearchAndParse, Scpi, FindScpiLine, ScpiReadingInVolts,
                  {std::string("+1.23456789E+00\n"), std::string("-4.71100000E-03\r\n"),
                   std::string("+9.90000000E+37\n"), std::string("+1.0E+00,+1.1E+00,+1.25E+00\n"),
                   std::string("-113,\"Undefined header\"\n")});

}  // namespace
