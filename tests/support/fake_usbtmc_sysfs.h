// USBTMC instruments in a sysfs tree laid out as the kernel does: the USB
// device with its ids and serial number, its interface bound to a driver,
// and the usbmisc node below it with its class entry and its entry under
// dev/char.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>

struct FakeUsbtmc {
  std::string node;     // "usbtmc0"
  std::string usbPort;  // "1-2"
  std::string vendor;   // "0957"
  std::string product;  // "1a07"
  std::string serial;   // empty: none
  unsigned major = 180;
  unsigned minor = 0;
  std::string driver = "usbtmc";  // another usbmisc driver's node is no instrument
};

inline void AddFakeUsbtmc(const std::filesystem::path& sysfsRoot, const FakeUsbtmc& device) {
  namespace fs = std::filesystem;
  const fs::path usb = sysfsRoot / "devices/pci0000:00/0000:00:14.0/usb1" / device.usbPort;
  const fs::path interface = usb / (device.usbPort + ":1.0");
  const fs::path node = interface / "usbmisc" / device.node;
  fs::create_directories(node);
  fs::create_directories(sysfsRoot / "bus/usb/drivers" / device.driver);
  std::ofstream(usb / "idVendor") << device.vendor << "\n";
  std::ofstream(usb / "idProduct") << device.product << "\n";
  if (!device.serial.empty()) std::ofstream(usb / "serial") << device.serial << "\n";
  fs::create_directory_symlink(sysfsRoot / "bus/usb/drivers" / device.driver, interface / "driver");
  fs::create_directories(sysfsRoot / "class/usbmisc");
  fs::create_directory_symlink(node, sysfsRoot / "class/usbmisc" / device.node);
  fs::create_directory_symlink(interface, node / "device");
  fs::create_directory_symlink(sysfsRoot / "class/usbmisc", node / "subsystem");
  fs::create_directories(sysfsRoot / "dev/char");
  fs::create_directory_symlink(node, sysfsRoot / "dev/char" /
                                         (std::to_string(device.major) + ":" + std::to_string(device.minor)));
}
