// Finding this machine's serial ports at start: fills the BIOS serial port
// table (COM1 to COM4) and the map from port addresses to devices.
//
// Legacy UARTs that really exist keep their own I/O addresses; USB and ACM
// adapters go into the free slots with the usual address of that slot;
// --com1..--com4 put any device into a slot. Only sysfs and the device
// directory are read: no port is opened or written.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

// The usual addresses of COM1 to COM4 (index 0 = COM1).
inline constexpr std::array<std::uint16_t, 4> kUsualPortAddresses = {0x3F8, 0x2F8, 0x3E8, 0x2E8};

struct PortDiscoveryOptions {
  std::string sysfsRoot = "/sys";  // the class/tty directory lies below it
  std::string devRoot = "/dev";
  // --com1..--com4 (index 0 = COM1): a device path, or empty for none.
  std::array<std::string, 4> overrides;
};

struct DiscoveredPort {
  int slot = 0;  // 1..4
  std::uint16_t address = 0;
  std::string path;
};

// Replaces the BIOS port table and the port map with what is found; returns
// the ports in slot order.
std::vector<DiscoveredPort> DiscoverPorts(const PortDiscoveryOptions& options = {});
