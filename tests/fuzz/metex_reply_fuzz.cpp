// A Metex meter answering with any bytes: the acquisition takes them as they
// come, on the simulated host, without a crash or a hang.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "acquisition/acquisition.h"
#include "state/logger_state.h"
#include "pc/clock.h"
#include "pc/failure.h"
#include "pc/serial.h"
#include "hosts/sim/sim_host.h"
#include "support/sim_meters.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  SimHost host;
  SetHost(&host);
  ResetClock();
  StartUpValues();
  auto port = std::make_shared<SimScriptedPort>();
  // The first byte picks the meter type, the rest arrives on the line.
  logger.meter.deviceType = static_cast<MeterType>(1 + data[0] % 4);
  port->Deliver(std::string_view(reinterpret_cast<const char*>(data + 1), size - 1), 0.0, 1200);
  host.AttachDevice("/dev/fuzz", port);
  ClearPortMap();
  MapPortAddress(0x3F8, "/dev/fuzz");
  PokeBios(0x400, 0xF8);
  PokeBios(0x401, 0x03);
  try {
    OpenComChannel(logger.meter.deviceType == MeterType::LcdFrames ? "COM1:2400,N,8,1,RS,CS,DS,CD" : "COM1:9600,N,7,2,RS,CS,DS,CD");
    for (int call = 0; call < 8; ++call) AcquireReading(logger.reading.modeText, logger.reading.unitText);
  } catch (const Failure&) {
    // Overflow of the receive buffer and line errors are failures, as they
    // should be.
  }
  CloseComChannel();
  SetHost(nullptr);
  return 0;
}
