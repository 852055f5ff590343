// A simulated PC whose serial devices are this machine's, opened, told
// apart and taken back as the real hosts do it.
#pragma once

#include <memory>
#include <string>

#include "hosts/sim/sim_host.h"
#include "linux/serial_identity.h"
#include "linux/serial_open.h"

class LinuxSerialHost : public SimHost {
 public:
  std::unique_ptr<SerialDevice> OpenSerial(const std::string& path, const LineSettings& settings) override {
    return OpenSerialPath(path, settings);
  }
  std::string SerialIdentity(const std::string& path) override { return SerialDeviceIdentity(path); }
  bool SameSerialDevice(const std::string& was, const std::string& now) override {
    return ::SameSerialDevice(was, now);
  }
};
