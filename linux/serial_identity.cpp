#include "linux/serial_identity.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <filesystem>
#include <optional>
#include <string_view>

#include "linux/hid_devices.h"
#include "linux/serial_choice.h"
#include "linux/sysfs.h"
#include "linux/tcp_serial.h"
#include "linux/usbtmc_serial.h"

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kLinkPrefix = "link ";
constexpr std::string_view kLeadsTo = " -> ";

std::string TimeText(const timespec& time) {
  return std::to_string(time.tv_sec) + "." + std::to_string(time.tv_nsec);
}

// Vendor, product and serial number of a USB device folder of sysfs.
std::string UsbDeviceIdentity(const fs::path& usb) {
  std::string identity = ReadAttribute(usb / "idVendor") + ":" + ReadAttribute(usb / "idProduct");
  const std::string serial = ReadAttribute(usb / "serial");
  // Adapters without a serial number (many CH340 cables, the CH9325 HID
  // cables) are told apart by the port they are plugged into.
  identity += serial.empty() ? " at " + usb.filename().string() : " " + serial;
  return identity;
}

std::string Numbers(const struct stat& device) {
  return std::to_string(::major(device.st_rdev)) + ":" + std::to_string(::minor(device.st_rdev));
}

// The identity of the node itself (no link) at path.
std::string NodeIdentity(const std::string& path, const struct stat& device, const std::string& sysfsRoot) {
  // A HID cable's stand-in: the cable it says it is, as a real cable is its
  // USB device; a socket that says nothing of the kind is nothing.
  if (S_ISSOCK(device.st_mode)) return StandInSocketIdentity(path);
  const unsigned major = ::major(device.st_rdev);
  if (IsPseudoTerminalMajor(major)) {
    // A new terminal under a reused number is made anew: its change time
    // differs from the one the meter's terminal had.
    return "pty " + path + " " + TimeText(device.st_ctim);
  }
  if (const auto hid = HidrawDeviceOf(major, ::minor(device.st_rdev), sysfsRoot)) {
    if (!hid->usbDevice.empty()) return "usb " + UsbDeviceIdentity(hid->usbDevice);
    return "hid " + path + " " + Numbers(device);
  }
  // A USBTMC instrument: its USB device, whichever usbtmcN it comes back as.
  if (const auto usbtmc = UsbtmcDeviceOf(major, ::minor(device.st_rdev), sysfsRoot))
    return "usb " + UsbDeviceIdentity(usbtmc->usbDevice);
  const std::string usb = UsbIdentity(fs::path(path).filename().string(), sysfsRoot);
  if (!usb.empty()) return "usb " + usb;
  return "tty " + path + " " + Numbers(device);
}

// A link's identity taken apart: the instance of the link and the identity
// of what it leads to.
struct LinkIdentity {
  std::string_view instance;
  std::string_view target;
};

std::optional<LinkIdentity> LinkParts(std::string_view identity) {
  if (identity.substr(0, kLinkPrefix.size()) != kLinkPrefix) return std::nullopt;
  identity.remove_prefix(kLinkPrefix.size());
  // The instance holds no blank.
  const std::size_t end = identity.find(' ');
  if (end == std::string_view::npos || identity.substr(end, kLeadsTo.size()) != kLeadsTo) return std::nullopt;
  return LinkIdentity{identity.substr(0, end), identity.substr(end + kLeadsTo.size())};
}

}  // namespace

std::string UsbIdentity(const std::string& ttyName, const std::string& sysfsRoot) {
  const fs::path usb = UsbDeviceOfTty(ttyName, sysfsRoot);
  return usb.empty() ? std::string() : UsbDeviceIdentity(usb);
}

std::string SerialDeviceIdentity(const std::string& path, const std::string& sysfsRoot) {
  if (IsTcpUrl(path)) {
    const auto endpoint = ParseTcpUrl(path);
    return endpoint ? TcpUrlText(*endpoint) : std::string();
  }
  struct stat link {};
  if (lstat(path.c_str(), &link) != 0) return {};
  struct stat device {};
  if (stat(path.c_str(), &device) != 0 || !(S_ISCHR(device.st_mode) || S_ISSOCK(device.st_mode))) return {};
  if (!S_ISLNK(link.st_mode)) return NodeIdentity(path, device, sysfsRoot);
  // The node the link leads to now, through any links after it.
  std::error_code error;
  const fs::path node = fs::canonical(path, error);
  if (error) return {};
  const std::string target = NodeIdentity(node.string(), device, sysfsRoot);
  if (target.empty()) return {};
  return std::string(kLinkPrefix) + std::to_string(link.st_dev) + ":" + std::to_string(link.st_ino) + "@" +
         TimeText(link.st_ctim) + std::string(kLeadsTo) + target;
}

bool SameSerialDevice(const std::string& was, const std::string& now) {
  if (now.empty()) return false;
  const auto before = LinkParts(was);
  const auto after = LinkParts(now);
  if (before && after && before->instance != after->instance) return true;  // made anew
  return was == now;
}
