#include "linux/port_discovery.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <filesystem>
#include <map>
#include <optional>
#include <utility>

#include "linux/hid_devices.h"
#include "linux/sysfs.h"
#include "linux/tcp_serial.h"
#include "linux/usbtmc_serial.h"
#include "pc/serial.h"
#include "text/text.h"

namespace fs = std::filesystem;

namespace {

// The highest I/O address a serial port of the PC had.
constexpr unsigned long kHighestPcPortAddress = 0xFFF;

// The narrowest room the port menu has for a name: on a line whose address
// has four decimal digits (setup/device_menu.cpp). A HID cable's serial
// number goes after its name only where both fit in it.
constexpr std::size_t kPortNameRoom = 25;

struct Candidate {
  std::string path;
  std::uint16_t address = 0;  // its own address (legacy UARTs), 0 = none
};

// Number after a name prefix ("ttyS12" -> 12); nothing when the rest is not
// all digits.
std::optional<unsigned> NumberAfter(const std::string& name, const std::string& prefix) {
  if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
  unsigned value = 0;
  const char* end = name.data() + name.size();
  const auto read = std::from_chars(name.data() + prefix.size(), end, value);
  if (read.ec != std::errc() || read.ptr != end) return std::nullopt;
  return value;
}

// Entries of a directory whose names are prefix + number, by number.
std::vector<std::pair<unsigned, std::string>> NumberedEntries(const fs::path& directory,
                                                              const std::string& prefix) {
  std::vector<std::pair<unsigned, std::string>> found;
  std::error_code error;
  for (fs::directory_iterator it(directory, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (const auto number = NumberAfter(name, prefix)) found.emplace_back(*number, name);
  }
  std::sort(found.begin(), found.end());
  return found;
}

// A meter on the LAN is there as far as a look can tell: whether it
// answers shows when it is opened.
bool Exists(const fs::path& path) {
  if (IsTcpUrl(path.native())) return true;
  std::error_code error;
  return fs::exists(path, error);
}

// Legacy UARTs that exist: sysfs type not 0 (PORT_UNKNOWN) and a device
// node. A UART keeps its own address only when it is an I/O port the PC
// could have had (up to 0FFFh); one on a PCI card above that, or a
// memory-mapped one, takes the usual address of the slot it fills.
std::vector<Candidate> LegacyPorts(const PortDiscoveryOptions& options) {
  std::vector<Candidate> ports;
  const fs::path classTty = fs::path(options.sysfsRoot) / "class" / "tty";
  for (const auto& [number, name] : NumberedEntries(classTty, "ttyS")) {
    const auto typeValue = DecimalAttribute(ReadAttribute(classTty / name / "type"));
    if (!typeValue || *typeValue == 0) continue;
    const fs::path device = fs::path(options.devRoot) / name;
    if (!Exists(device)) continue;
    Candidate port{device.string(), 0};
    const std::string ioType = ReadAttribute(classTty / name / "io_type");
    const bool ioPort = ioType.empty() || DecimalAttribute(ioType) == 0L;
    if (const auto address = HexAttribute(ReadAttribute(classTty / name / "port"));
        ioPort && address && *address <= kHighestPcPortAddress)
      port.address = static_cast<std::uint16_t>(*address);
    ports.push_back(port);
  }
  return ports;
}

std::vector<Candidate> AdapterPorts(const PortDiscoveryOptions& options) {
  std::vector<Candidate> ports;
  for (const char* prefix : {"ttyUSB", "ttyACM"})
    for (const auto& [number, name] : NumberedEntries(options.devRoot, prefix))
      ports.push_back(Candidate{(fs::path(options.devRoot) / name).string(), 0});
  return ports;
}

// The hidraw nodes of the USB-HID meter cables, in number order; any other
// HID device (a keyboard, a UPS) is none of the ports.
std::vector<Candidate> HidCablePorts(const PortDiscoveryOptions& options) {
  std::vector<Candidate> ports;
  for (const auto& [number, name] : NumberedEntries(options.devRoot, "hidraw")) {
    const auto device = HidrawDeviceNamed(name, options.sysfsRoot);
    if (device && device->cable != nullptr) ports.push_back(Candidate{(fs::path(options.devRoot) / name).string(), 0});
  }
  return ports;
}

// The usbtmc nodes of the USBTMC instruments, in number order.
std::vector<Candidate> InstrumentPorts(const PortDiscoveryOptions& options) {
  std::vector<Candidate> ports;
  for (const auto& [number, name] : NumberedEntries(options.devRoot, "usbtmc"))
    if (UsbtmcDeviceNamed(name, options.sysfsRoot)) ports.push_back(Candidate{(fs::path(options.devRoot) / name).string(), 0});
  return ports;
}

std::string SamePathKey(const std::string& path) {
  std::error_code error;
  const fs::path canonical = fs::weakly_canonical(path, error);
  return error ? path : canonical.string();
}

// "usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0" -> "FTDI_FT232R_USB_UART_A50285BI".
std::string ShortByIdName(std::string name) {
  if (name.rfind("usb-", 0) == 0) name.erase(0, 4);
  const std::size_t interface = name.rfind("-if");
  if (interface != std::string::npos && interface > 0) {
    const std::string rest = name.substr(interface + 3);
    const bool interfacePart =
        rest.size() >= 2 && std::isdigit(static_cast<unsigned char>(rest[0])) != 0 &&
        std::isdigit(static_cast<unsigned char>(rest[1])) != 0 && (rest.size() == 2 || rest.compare(2, 5, "-port") == 0);
    if (interfacePart) name.erase(interface);
  }
  return name;
}

}  // namespace

namespace {

// The /dev/serial/by-id names by the device they lead to (the first name
// in order where a device has several), read once for all ports of a scan.
std::map<std::string, std::string> ByIdNames(const PortDiscoveryOptions& options) {
  std::map<std::string, std::string> names;
  std::error_code error;
  const fs::path byId = fs::path(options.devRoot) / "serial" / "by-id";
  for (fs::directory_iterator it(byId, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    auto [entry, added] = names.emplace(SamePathKey(it->path().string()), name);
    if (!added && name < entry->second) entry->second = name;
  }
  return names;
}

// A meter cable's name, for a path that leads to its hidraw node; empty for
// any other path.
std::string HidCableLabel(const std::string& path, const PortDiscoveryOptions& options) {
  const std::string name = fs::path(SamePathKey(path)).filename().string();
  if (name.rfind("hidraw", 0) != 0) return {};
  const auto device = HidrawDeviceNamed(name, options.sysfsRoot);
  if (!device || device->cable == nullptr) return {};
  std::string label = device->cable->portName;
  if (!device->serial.empty() && label.size() + 1 + device->serial.size() <= kPortNameRoom)
    label += " " + device->serial;
  return label;
}

// A USBTMC instrument's name, for a path that leads to its usbtmc node,
// asked of it once for each USB device (the names already known by the
// USB identity); empty for any other path.
std::string InstrumentLabel(const std::string& path, const PortDiscoveryOptions& options,
                            std::map<std::string, std::string>& known) {
  const std::string name = fs::path(SamePathKey(path)).filename().string();
  if (name.rfind("usbtmc", 0) != 0) return {};
  const auto device = UsbtmcDeviceNamed(name, options.sysfsRoot);
  if (!device) return {};
  const std::string key = UsbtmcIdsText(*device) + " " + device->serial + " " + device->usbDevice.filename().string();
  if (const auto found = known.find(key); found != known.end()) return found->second;
  const std::string reply = options.askIdentity ? options.askIdentity(path) : AskUsbtmcIdentity(path);
  std::string label = IdnName(reply);
  if (label.empty()) label = "USBTMC " + UsbtmcIdsText(*device);
  if (label.size() > kPortNameRoom) label.resize(kPortNameRoom);
  known.emplace(key, label);
  return label;
}

std::string LabelOf(const std::string& path, const PortDiscoveryOptions& options,
                    const std::map<std::string, std::string>& byIdNames, std::map<std::string, std::string>& known) {
  if (IsTcpUrl(path)) return CanonicalTcpUrl(path);
  if (std::string cable = HidCableLabel(path, options); !cable.empty()) return cable;
  if (std::string instrument = InstrumentLabel(path, options, known); !instrument.empty()) return instrument;
  const fs::path given(path);
  if (given.parent_path() == fs::path(options.devRoot) / "serial" / "by-id")
    return ShortByIdName(given.filename().string());
  if (const auto found = byIdNames.find(SamePathKey(path)); found != byIdNames.end())
    return ShortByIdName(found->second);
  if (given.parent_path() == fs::path(options.devRoot)) return given.filename().string();
  return path;
}

}  // namespace

std::string PortLabel(const std::string& path, const PortDiscoveryOptions& options) {
  std::map<std::string, std::string> known;
  return LabelOf(path, options, ByIdNames(options), known);
}

PortFinder::PortFinder(PortDiscoveryOptions options) : options_(std::move(options)) {}

bool PortFinder::AddressUsed(std::uint16_t address) const {
  return std::any_of(slots_.begin(), slots_.end(),
                     [&](const Slot& s) { return !s.path.empty() && s.address == address; });
}

// The usual address of the slot; when another device has it, another usual
// one, then any free one.
std::uint16_t PortFinder::FreeAddress(int index) const {
  if (!AddressUsed(kUsualPortAddresses[index])) return kUsualPortAddresses[index];
  for (std::uint16_t address : kUsualPortAddresses)
    if (!AddressUsed(address)) return address;
  std::uint16_t address = 0x200;
  while (AddressUsed(address)) address = static_cast<std::uint16_t>(address + 8);
  return address;
}

void PortFinder::Put(int index, const std::string& path, std::uint16_t ownAddress) {
  slots_[index].path.clear();
  slots_[index].address = ownAddress != 0 && !AddressUsed(ownAddress) ? ownAddress : FreeAddress(index);
  slots_[index].path = path;
}

// Into the first free slot, unless the device is placed already.
void PortFinder::Add(const std::string& path, std::uint16_t ownAddress) {
  const std::string key = SamePathKey(path);
  for (const Slot& slot : slots_)
    if (!slot.path.empty() && SamePathKey(slot.path) == key) return;
  for (int index = 0; index < 4; ++index)
    if (slots_[index].path.empty() && !slots_[index].reserved) {
      Put(index, path, ownAddress);
      return;
    }
}

std::vector<DiscoveredPort> PortFinder::Scan() {
  if (!scanned_) {
    for (int index = 0; index < 4; ++index)
      if (!options_.overrides[index].empty()) {
        Put(index, options_.overrides[index], 0);
        slots_[index].reserved = true;
      }
    scanned_ = true;
  } else {
    for (Slot& slot : slots_)
      if (!slot.reserved && !slot.path.empty() && !Exists(slot.path)) slot = Slot{};
  }
  for (const Candidate& port : LegacyPorts(options_)) Add(port.path, port.address);
  for (const Candidate& port : AdapterPorts(options_)) Add(port.path, port.address);
  for (const Candidate& port : HidCablePorts(options_)) Add(port.path, port.address);
  for (const Candidate& port : InstrumentPorts(options_)) Add(port.path, port.address);

  ClearPortMap();
  const auto byIdNames = ByIdNames(options_);
  std::vector<DiscoveredPort> found;
  for (int index = 0; index < 4; ++index) {
    const Slot& slot = slots_[index];
    // A --comN device that is not there (unplugged) shows as absent until
    // it is back.
    const bool present = !slot.path.empty() && (!slot.reserved || Exists(slot.path));
    WritePortSlot(index + 1, present ? slot.address : 0);
    if (!present) continue;
    const std::string label = LabelOf(slot.path, options_, byIdNames, instrumentNames_);
    MapPortAddress(slot.address, slot.path, Cp437(label));
    found.push_back(DiscoveredPort{index + 1, slot.address, slot.path, label});
  }
  return found;
}

std::vector<DiscoveredPort> DiscoverPorts(const PortDiscoveryOptions& options) {
  PortFinder finder(options);
  return finder.Scan();
}
