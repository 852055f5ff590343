// A Metex meter answering with any bytes. The evaluation takes every
// collection up to a carriage return to a reply of 14 characters in its
// layout (or the previous one), fields of at most 3 characters and a finite value; the
// acquisition takes the bytes as they come, on the simulated host, without a
// crash or a hang.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "acquisition/acquisition.h"
#include "acquisition/meter_table.h"
#include "acquisition/metex_reply.h"
#include "state/logger_state.h"
#include "pc/clock.h"
#include "pc/failure.h"
#include "pc/serial.h"
#include "hosts/sim/sim_host.h"
#include "support/sim_meters.h"

namespace {

void EvaluateCollections(std::string_view bytes) {
  Text previousRaw;
  Text collected;
  for (char c : bytes) {
    collected += c;
    if (c != '\r') continue;
    const MetexReply reply = ParseMetexReply(collected, previousRaw);
    const bool full = collected.size() >= kMetexReplyLength;
    // The reply is the last 14 characters or, out of its layout, the
    // previous one; a short collection always stands for the previous one.
    if (full && reply.raw != collected.substr(collected.size() - kMetexReplyLength) && reply.raw != previousRaw)
      __builtin_trap();
    if (!full && reply.raw != previousRaw) __builtin_trap();
    if (!reply.raw.empty() && (reply.raw.size() != kMetexReplyLength || reply.raw.back() != '\r')) __builtin_trap();
    if (reply.mode.size() > 3 || reply.unit.size() > 3) __builtin_trap();
    const bool blank = reply.mode == "   " || reply.unit == "   ";
    if (blank != (reply.kind == MetexReplyCase::BlankField)) __builtin_trap();
    // Six characters of digits, blanks, points and signs.
    if (reply.kind == MetexReplyCase::Valid && !(std::fabs(reply.value) < 1e6f)) __builtin_trap();
    previousRaw = reply.raw;
    collected.clear();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::string_view line(reinterpret_cast<const char*>(data + 1), size - 1);
  EvaluateCollections(line);

  SimHost host;
  SetHost(&host);
  ResetClock();
  LoggerState logger;
  StartUpValues(logger);
  auto port = std::make_shared<SimScriptedPort>();
  // The first byte picks the meter type, the rest arrives on the line.
  const MeterModel& meter = *MeterForKey(static_cast<char>('1' + data[0] % 4));
  logger.meter.deviceType = TypeOf(meter);
  port->Deliver(line, 0.0, 1200);
  host.AttachDevice("/dev/fuzz", port);
  ClearPortMap();
  MapPortAddress(0x3F8, "/dev/fuzz");
  PokeBios(0x400, 0xF8);
  PokeBios(0x401, 0x03);
  try {
    OpenComChannel(meter.key == '4' ? "COM1:2400,N,8,1,RS,CS,DS,CD" : "COM1:9600,N,7,2,RS,CS,DS,CD");
    for (int call = 0; call < 8; ++call) AcquireReading(logger.meter.deviceType, logger.settings, false, logger.reading, logger.clock, logger.keyText);
  } catch (const Failure&) {
    // Overflow of the receive buffer and line errors are failures, as they
    // should be.
  }
  CloseComChannel();
  SetHost(nullptr);
  return 0;
}
