// The BIOS serial port table, the map from port addresses to host devices,
// and the driver behind channel 1.
//
// The driver keeps a 512-byte receive buffer. The PC filled it from the
// receive interrupt; here the device is read, without blocking, at most once
// each time the program wakes (a sleep of the host returned): when the
// program asks how many bytes wait, drains the buffer, or reads a byte from
// an empty buffer. Bytes are taken from the buffer without touching the
// device while it holds any. Bytes that arrive while the buffer is full are
// lost and make a later read fail with 69; a byte received with a line error
// makes a later read fail with 57.
#include "pc/serial.h"

#include <algorithm>
#include <array>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "pc/failure.h"
#include "text/format.h"
#include "pc/host.h"

namespace {

struct MappedPort {
  std::string path;
  Text label;
};

struct ComChannel {
  std::unique_ptr<SerialDevice> device;
  // A device that went away (a USB adapter pulled, a meter cable unplugged)
  // leaves the channel open but detached: every access fails with 57 until
  // a reopen finds the same device under the same path again.
  bool detached = false;
  std::string path;
  std::string identity;  // what the device was when it was last opened
  // Why a detached channel could not be opened again; its accesses fail
  // with this number (57 while the device is simply away).
  FailureNumber awayReason = FailureNumber::DeviceIoError;
  LineSettings settings;
  int slot = 0;               // 1 or 2
  std::uint16_t address = 0;  // written back into the slot on close
  std::deque<std::uint8_t> received;
  bool overflowPending = false;
  bool lineErrorPending = false;
  // The wake of the program at which the device was last read (none yet).
  std::optional<std::uint64_t> readAtWake;
};

// The serial side of the emulated PC: its BIOS table, which host device
// stands behind each address, and the driver of channel 1.
struct SerialPorts {
  std::array<std::uint8_t, 8> portTable{};  // BIOS data area 0400h-0407h
  std::map<std::uint16_t, MappedPort> portMap;
  std::function<void()> portScan;
  ComChannel channel;
};
SerialPorts ports;

bool IsTableOffset(int offset) {
  return offset >= kPortTableOffset && offset < kPortTableOffset + static_cast<int>(ports.portTable.size());
}

// Open text "COMn:speed,parity,data,stop[,options]".
struct OpenText {
  int slot = 0;
  LineSettings settings;
};

std::vector<Text> SplitFields(const Text& text) {
  std::vector<Text> fields(1);
  for (char c : text) {
    if (c == ',')
      fields.emplace_back();
    else
      fields.back().push_back(c);
  }
  return fields;
}

bool AllDigits(const Text& text) {
  if (text.empty()) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

int DigitsValue(const Text& text) {
  int value = 0;
  for (char c : text) {
    value = value * 10 + (c - '0');
    if (value > 10'000'000) return -1;
  }
  return value;
}

// Speeds the PC's serial driver knew, and the faster ones of the UARTs and
// USB-serial bridges the newer meters run at (the Fluke 28x and the Owon
// XDM's CH340 at 115200 baud).
constexpr int kSpeeds[] = {75, 110, 150, 300, 600, 1200, 1800, 2400, 4800, 9600, 19200, 38400, 57600, 115200};

// A text that names no COM device fails with 64 (bad file name); values a
// port cannot take fail with 5 (illegal function call).
OpenText ParseOpenText(const Text& openText) {
  const Text upper = UpperCase(openText);
  if (upper.size() < 5 || upper.compare(0, 3, "COM") != 0 || upper[4] != ':' || upper[3] < '1' ||
      upper[3] > '2')
    RaiseFailure(FailureNumber::BadFileName, "not a serial open text: " + openText);
  OpenText result;
  result.slot = upper[3] - '0';
  LineSettings& line = result.settings;
  line.rtsOff = false;

  const std::vector<Text> fields = SplitFields(upper.substr(5));
  if (fields.size() < 4) RaiseFailure(FailureNumber::BadFileName, "incomplete serial open text: " + openText);

  const Text& speed = fields[0];
  if (!AllDigits(speed)) RaiseFailure(FailureNumber::IllegalFunctionCall, "speed " + speed);
  line.baud = DigitsValue(speed);
  bool known = false;
  for (int s : kSpeeds) known = known || s == line.baud;
  if (!known) RaiseFailure(FailureNumber::IllegalFunctionCall, "speed " + speed);

  const Text& parity = fields[1];
  if (parity.size() != 1 || Text("NEOSM").find(parity[0]) == Text::npos)
    RaiseFailure(FailureNumber::IllegalFunctionCall, "parity " + parity);
  line.parity = parity[0];

  const Text& data = fields[2];
  if (data.size() != 1 || data[0] < '5' || data[0] > '8') RaiseFailure(FailureNumber::IllegalFunctionCall, "data bits " + data);
  line.dataBits = data[0] - '0';

  const Text& stop = fields[3];
  if (stop != "1" && stop != "2") RaiseFailure(FailureNumber::IllegalFunctionCall, "stop bits " + stop);
  line.stopBits = stop[0] - '0';

  // RS holds RTS off; CS, DS and CD with an optional wait in milliseconds:
  // without a number the line is never watched, and no line is watched here
  // in any case.
  for (std::size_t i = 4; i < fields.size(); ++i) {
    const Text& option = fields[i];
    if (option == "RS") {
      line.rtsOff = true;
    } else if (option.size() >= 2 && (option.compare(0, 2, "CS") == 0 || option.compare(0, 2, "DS") == 0 ||
                                      option.compare(0, 2, "CD") == 0) &&
               (option.size() == 2 || AllDigits(option.substr(2)))) {
    } else {
      RaiseFailure(FailureNumber::BadFileName, "serial option " + option);
    }
  }
  return result;
}

bool IsOpen() { return ports.channel.device != nullptr || ports.channel.detached; }

void Detach() {
  ports.channel.device.reset();
  ports.channel.detached = true;
  ports.channel.received.clear();
  ports.channel.overflowPending = false;
  ports.channel.lineErrorPending = false;
}

// Runs a device access; a device failure detaches the channel.
template <typename Access>
auto OnDevice(Access access) -> decltype(access()) {
  try {
    return access();
  } catch (const Failure& failure) {
    if (failure.number == FailureNumber::DeviceIoError || failure.number == FailureNumber::DeviceUnavailable) Detach();
    throw;
  }
}

// A detached channel takes its device back only when it is opened again.
void RequireAttached() {
  if (ports.channel.detached) RaiseFailure(ports.channel.awayReason, ports.channel.path + ": device is away");
}

// Moves what the device has received into the receive buffer, once a wake
// of the program: asked again before the next wake it does nothing. What
// does not fit is lost; a device that has more than one read takes keeps
// the rest for the next wake.
void FillReceiveBuffer() {
  if (!ports.channel.device) return;
  const std::uint64_t wake = CurrentHost().Wakes();
  if (ports.channel.readAtWake == wake) return;
  ports.channel.readAtWake = wake;
  std::array<std::uint8_t, 4096> chunk;
  bool lineError = false;
  const std::size_t count = ports.channel.device->ReadAvailable(chunk.data(), chunk.size(), lineError);
  if (lineError) ports.channel.lineErrorPending = true;
  const std::size_t room = static_cast<std::size_t>(kReceiveBufferSize) - ports.channel.received.size();
  const auto taken = static_cast<std::ptrdiff_t>(std::min(count, room));
  ports.channel.received.insert(ports.channel.received.end(), chunk.begin(), chunk.begin() + taken);
  if (count > room) ports.channel.overflowPending = true;
}

// A loss or line error the buffer has seen fails the next read, once.
void RaisePendingFailure() {
  if (ports.channel.overflowPending) {
    ports.channel.overflowPending = false;
    RaiseFailure(FailureNumber::CommunicationBufferOverflow, "receive buffer full, bytes lost");
  }
  if (ports.channel.lineErrorPending) {
    ports.channel.lineErrorPending = false;
    RaiseFailure(FailureNumber::DeviceIoError, "byte received with a line error");
  }
}

void RequireOpen() {
  if (!IsOpen()) RaiseFailure(FailureNumber::BadFileNumber, "channel 1 is not open");
  RequireAttached();
}

}  // namespace

std::uint8_t PeekBios(int offset) {
  if (!IsTableOffset(offset)) return 0;
  return ports.portTable[static_cast<std::size_t>(offset - kPortTableOffset)];
}

void PokeBios(int offset, std::uint8_t value) {
  if (!IsTableOffset(offset)) return;
  ports.portTable[static_cast<std::size_t>(offset - kPortTableOffset)] = value;
}

void MapPortAddress(std::uint16_t address, const std::string& devicePath, const Text& label) {
  ports.portMap[address] = MappedPort{devicePath, label};
}

void ClearPortMap() { ports.portMap.clear(); }

std::string DeviceForAddress(std::uint16_t address) {
  const auto found = ports.portMap.find(address);
  return found == ports.portMap.end() ? std::string() : found->second.path;
}

std::vector<std::string> MappedDevicePaths() {
  std::vector<std::string> paths;
  for (const auto& [address, port] : ports.portMap) paths.push_back(port.path);
  return paths;
}

Text DeviceLabelForAddress(std::uint16_t address) {
  const auto found = ports.portMap.find(address);
  return found == ports.portMap.end() ? Text() : found->second.label;
}

void SetPortScan(std::function<void()> scan) { ports.portScan = std::move(scan); }

void ScanPorts() {
  if (ports.portScan) ports.portScan();
}

namespace {

// Where an open text leads: its slot, the address found there and the
// device mapped to that address.
struct PortTarget {
  OpenText parsed;
  std::uint16_t address = 0;
  std::string path;
};

PortTarget FindPort(const Text& openText) {
  PortTarget target;
  target.parsed = ParseOpenText(openText);
  target.address = ReadPortSlot(target.parsed.slot);
  if (target.address == 0)
    RaiseFailure(FailureNumber::DeviceUnavailable, openText.substr(0, 4) + " has no port address");
  target.path = DeviceForAddress(target.address);
  if (target.path.empty())
    RaiseFailure(FailureNumber::DeviceUnavailable, "no device at port address " + HexText(target.address) + "h");
  return target;
}

// Channel 1 open on the target, with or without its device; its slot reads
// 0 while it is open.
void Occupy(const PortTarget& target, const std::string& identity, std::unique_ptr<SerialDevice> device) {
  ports.channel = ComChannel{};
  ports.channel.device = std::move(device);
  ports.channel.detached = ports.channel.device == nullptr;
  ports.channel.path = target.path;
  ports.channel.identity = identity;
  ports.channel.settings = target.parsed.settings;
  ports.channel.slot = target.parsed.slot;
  ports.channel.address = target.address;
  WritePortSlot(target.parsed.slot, 0);
}

// Opens the device of the target as channel 1. With an identity, only the
// device the host takes for that one: anything else under its path counts
// as the device still away and is not opened at all. The channel keeps the
// identity of the device it opened (a link made anew has a new one).
void Attach(const PortTarget& target, const std::string& identity) {
  const std::string found = CurrentHost().SerialIdentity(target.path);
  if (!identity.empty() && !CurrentHost().SameSerialDevice(identity, found))
    RaiseFailure(FailureNumber::DeviceUnavailable, target.path + ": the device that was here has not come back");
  Occupy(target, found, CurrentHost().OpenSerial(target.path, target.parsed.settings));
}

}  // namespace

void OpenComChannel(const Text& openText) {
  if (IsOpen()) RaiseFailure(FailureNumber::FileAlreadyOpen, "channel 1 is already open");
  Attach(FindPort(openText), {});
}

void ReopenComChannel(const Text& openText) {
  const std::string identity = ports.channel.identity;
  CloseComChannel();
  Attach(FindPort(openText), identity);
}

bool ReopenComChannelOrDetach(const Text& openText) {
  const std::string identity = ports.channel.identity;
  CloseComChannel();
  const PortTarget target = FindPort(openText);
  try {
    Attach(target, identity);
    return true;
  } catch (const Failure& failure) {
    // Away, held by another program, not yet ours to open: keep the port
    // open, detached, and try again at the next reopen.
    Occupy(target, identity, nullptr);
    if (failure.number != FailureNumber::DeviceUnavailable) ports.channel.awayReason = failure.number;
    return false;
  }
}

void CloseComChannel() {
  if (!IsOpen()) return;
  const int slot = ports.channel.slot;
  const std::uint16_t address = ports.channel.address;
  ports.channel = ComChannel{};  // closes the device
  WritePortSlot(slot, address);
}

bool ComChannelOpen() { return IsOpen(); }

std::string ComDevicePath() { return IsOpen() ? ports.channel.path : std::string(); }

std::int32_t ComBytesWaiting() {
  RequireOpen();
  OnDevice([] { FillReceiveBuffer(); });
  return static_cast<std::int32_t>(ports.channel.received.size());
}

std::uint8_t ComReadByte() {
  RequireOpen();
  if (ports.channel.received.empty()) OnDevice([] { FillReceiveBuffer(); });
  RaisePendingFailure();
  if (ports.channel.received.empty()) RaiseFailure(FailureNumber::InputPastEndOfFile, "no byte waiting on channel 1");
  const std::uint8_t byte = ports.channel.received.front();
  ports.channel.received.pop_front();
  return byte;
}

void ComDrainTo(std::int32_t keep) {
  RequireOpen();
  OnDevice([] { FillReceiveBuffer(); });
  const std::size_t kept = static_cast<std::size_t>(std::max(keep, 0));
  if (ports.channel.received.size() <= kept) return;
  // The bytes dropped count as read: a loss or line error fails first.
  RaisePendingFailure();
  std::deque<std::uint8_t>& received = ports.channel.received;
  received.erase(received.begin(), received.end() - static_cast<std::ptrdiff_t>(kept));
}

void ComWrite(const Text& bytes) {
  RequireOpen();
  if (bytes.empty()) return;
  OnDevice([&] { ports.channel.device->Write(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()); });
}

int ComPollHandle() { return ports.channel.device ? ports.channel.device->PollHandle() : -1; }

std::uint16_t ReadPortSlot(int slot) {
  const int low = kPortTableOffset + 2 * (slot - 1);
  return static_cast<std::uint16_t>(PeekBios(low) | (PeekBios(low + 1) << 8));
}

void WritePortSlot(int slot, std::uint16_t address) {
  const int low = kPortTableOffset + 2 * (slot - 1);
  PokeBios(low, static_cast<std::uint8_t>(address & 0xFF));
  PokeBios(low + 1, static_cast<std::uint8_t>(address >> 8));
}
