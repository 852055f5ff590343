#include "linux/serial_open.h"

#include "linux/hid_devices.h"
#include "linux/hid_serial.h"
#include "linux/posix_serial.h"
#include "linux/serial_choice.h"
#include "linux/tcp_serial.h"
#include "linux/usbtmc_serial.h"
#include "pc/failure.h"
#include "pc/serial.h"

namespace {

[[noreturn]] void RaiseNoMeterLine(const std::string& path, const std::string& why) {
  RaiseFailure(FailureNumber::DeviceUnavailable, path + ": " + why);
}

// Why the node under the path cannot be a meter's line now: what the start
// refuses, or the device behind another port address.
std::string WhyNotNow(const std::string& path, const DeviceNode& node, const SystemView& view) {
  if (std::string why = WhyNoMeterLine(node, view); !why.empty()) return why;
  for (const std::string& other : MappedDevicePaths()) {
    if (other != path && SameDeviceNode(StatDeviceNode(other), node))
      return "the same device as " + other + ", another port's";
  }
  return {};
}

}  // namespace

std::unique_ptr<SerialDevice> OpenSerialPath(const std::string& path, const LineSettings& settings,
                                             const std::string& sysfsRoot) {
  // A meter on the LAN: no node to check, only the other ports' addresses.
  if (IsTcpUrl(path)) {
    const std::string url = CanonicalTcpUrl(path);
    for (const std::string& other : MappedDevicePaths()) {
      if (other != path && IsTcpUrl(other) && CanonicalTcpUrl(other) == url)
        RaiseNoMeterLine(path, "the same connection as " + other + ", another port's");
    }
    return OpenTcpSerial(path);
  }
  const DeviceNode node = StatDeviceNode(path);
  SystemView view;
  view.sysfsRoot = sysfsRoot;
  // Nothing there: the open says so in its own words, or, should a device
  // have come meanwhile, it is checked once it is open.
  if (node.kind == DeviceNode::Kind::Missing) {
    return OpenPosixSerial(path, settings, [&](int fd) {
      if (const std::string why = WhyNotNow(path, OpenDeviceNode(fd), view); !why.empty()) RaiseNoMeterLine(path, why);
    });
  }
  if (const std::string why = WhyNotNow(path, node, view); !why.empty()) RaiseNoMeterLine(path, why);
  if (node.kind == DeviceNode::Kind::Socket) return OpenStandInSocket(path, settings);
  if (UsbtmcDeviceOf(node.major, node.minor, sysfsRoot)) {
    auto device = OpenUsbtmc(path);
    // Another node put under the path meanwhile is not used.
    if (!SameDeviceNode(StatDeviceNode(path), node)) RaiseNoMeterLine(path, "another device came under the path");
    return device;
  }
  if (const auto hid = HidrawDeviceOf(node.major, node.minor, sysfsRoot)) {
    if (hid->cable == nullptr)
      RaiseNoMeterLine(path, "the HID device " + UsbIdsText(*hid) + " is no meter cable Qelvo knows");
    return OpenHidCable(OpenHidrawPort(path), *hid->cable, path, settings);
  }
  // A tty: the one checked, or another put under the path meanwhile.
  return OpenPosixSerial(path, settings, [&](int fd) {
    if (!SameDeviceNode(OpenDeviceNode(fd), node)) RaiseNoMeterLine(path, "another device came under the path");
  });
}
