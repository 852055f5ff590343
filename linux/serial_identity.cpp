#include "linux/serial_identity.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <filesystem>

#include "linux/sysfs.h"

namespace fs = std::filesystem;

namespace {

// Pseudo-terminal slaves (/dev/pts/N) have the major numbers 136 to 143.
constexpr unsigned kFirstPtyMajor = 136;
constexpr unsigned kLastPtyMajor = 143;


}  // namespace

std::string UsbIdentity(const std::string& ttyName, const std::string& sysfsRoot) {
  const fs::path usb = UsbDeviceOfTty(ttyName, sysfsRoot);
  if (usb.empty()) return {};
  std::string identity = ReadAttribute(usb / "idVendor") + ":" + ReadAttribute(usb / "idProduct");
  const std::string serial = ReadAttribute(usb / "serial");
  // Adapters without a serial number (many CH340 cables) are told apart
  // by the port they are plugged into.
  identity += serial.empty() ? " at " + usb.filename().string() : " " + serial;
  return identity;
}

std::string SerialDeviceIdentity(const std::string& path, const std::string& sysfsRoot) {
  struct stat link {};
  if (lstat(path.c_str(), &link) != 0) return {};
  struct stat device {};
  if (stat(path.c_str(), &device) != 0 || !S_ISCHR(device.st_mode)) return {};
  if (S_ISLNK(link.st_mode)) return "link " + path;
  const unsigned major = ::major(device.st_rdev);
  if (major >= kFirstPtyMajor && major <= kLastPtyMajor) {
    // A new terminal under a reused number is made anew: its change time
    // differs from the one the meter's terminal had.
    return "pty " + path + " " + std::to_string(device.st_ctim.tv_sec) + "." + std::to_string(device.st_ctim.tv_nsec);
  }
  const std::string usb = UsbIdentity(fs::path(path).filename().string(), sysfsRoot);
  if (!usb.empty()) return "usb " + usb;
  return "tty " + path + " " + std::to_string(major) + ":" + std::to_string(::minor(device.st_rdev));
}
