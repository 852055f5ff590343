// Finding this machine's serial ports: fills the BIOS serial port table
// (COM1 to COM4) and the map from port addresses to devices, at start and
// again each time the port menu is shown.
//
// Legacy UARTs that really exist keep their own I/O addresses (up to 0FFFh);
// USB and ACM adapters, the USB-HID meter cables (their hidraw nodes), the
// USBTMC instruments (their usbtmc nodes, usbtmc_serial.h), UARTs
// on PCI cards above 0FFFh and memory-mapped ones go into the free slots
// with the usual address of that slot;
// --com1..--com4 put any device into a slot. Only sysfs and the device
// directory are read, and no port is opened or written, but for a USBTMC
// instrument, which is asked once who it is ("*IDN?") for its name.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

// The usual addresses of COM1 to COM4 (index 0 = COM1).
inline constexpr std::array<std::uint16_t, 4> kUsualPortAddresses = {0x3F8, 0x2F8, 0x3E8, 0x2E8};

struct PortDiscoveryOptions {
  std::string sysfsRoot = "/sys";  // the class/tty and class/hidraw directories lie below it
  std::string devRoot = "/dev";    // serial/by-id lies below it
  // --com1..--com4 (index 0 = COM1): a device path, or empty for none.
  std::array<std::string, 4> overrides;
  // Asks the USBTMC instrument at a path who it is: its "*IDN?" reply, or
  // empty (usbtmc_serial.h: AskUsbtmcIdentity when none is given).
  std::function<std::string(const std::string& path)> askIdentity;
};

struct DiscoveredPort {
  int slot = 0;  // 1..4
  std::uint16_t address = 0;
  std::string path;
  std::string label;  // what the port menu names it by (UTF-8)
};

// The ports of this machine as they come and go. The first scan places
// the --comN devices, then the UARTs, then the adapters, then the HID
// cables; a later scan keeps every slot whose device is still there, frees
// the slots of devices that went away (a --comN slot stays reserved for its
// path) and puts newly plugged adapters, cables and instruments into free
// slots. An instrument is asked who it is the first time it is seen, and
// named by the answer for as long as the finder lives.
class PortFinder {
 public:
  explicit PortFinder(PortDiscoveryOptions options);
  // Replaces the BIOS port table and the port map with what is there now;
  // returns the ports in slot order.
  std::vector<DiscoveredPort> Scan();

 private:
  struct Slot {
    std::uint16_t address = 0;
    std::string path;
    bool reserved = false;  // a --comN slot
  };
  bool AddressUsed(std::uint16_t address) const;
  std::uint16_t FreeAddress(int index) const;
  void Put(int index, const std::string& path, std::uint16_t ownAddress);
  void Add(const std::string& path, std::uint16_t ownAddress);

  PortDiscoveryOptions options_;
  std::map<std::string, std::string> instrumentNames_;  // by USB identity
  std::array<Slot, 4> slots_;
  bool scanned_ = false;
};

// One scan, as at start.
std::vector<DiscoveredPort> DiscoverPorts(const PortDiscoveryOptions& options = {});

// The name a port is shown by: for a USB-HID meter cable its name (with its
// serial number where there is room), for a USBTMC instrument its maker and
// model from its "*IDN?" answer, or "USBTMC VVVV:PPPP" when it gave none, else its /dev/serial/by-id name
// without "usb-" and the interface part (the adapter's product and serial
// number), else the device's name under the device directory (ttyS0,
// ttyUSB0), else the path as given.
std::string PortLabel(const std::string& path, const PortDiscoveryOptions& options = {});
