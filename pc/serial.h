// The serial port services: the BIOS serial port table and the driver behind
// channel 1.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "text/text.h"

// The BIOS data area bytes 0400h-0407h: four 16-bit little-endian slots of
// serial port base addresses, COM1 to COM4.
inline constexpr int kPortTableOffset = 0x400;
std::uint8_t PeekBios(int offset);
void PokeBios(int offset, std::uint8_t value);
// Slot 1..4 of the table: its two bytes read together, or written low byte
// first, each on its own.
std::uint16_t ReadPortSlot(int slot);
void WritePortSlot(int slot, std::uint16_t address);

// Which host device stands behind a port address, and the name the port
// menu shows for it (empty: none). Filled by the host's port scan.
void MapPortAddress(std::uint16_t address, const std::string& devicePath, const Text& label = Text());
void ClearPortMap();
std::string DeviceForAddress(std::uint16_t address);
Text DeviceLabelForAddress(std::uint16_t address);
// The devices behind all port addresses, in the order of the addresses.
std::vector<std::string> MappedDevicePaths();

// The host's way of finding its serial ports again (an adapter plugged in
// since the last look); it refills the port table and the map. Without one,
// the table stays as it is.
void SetPortScan(std::function<void()> scan);
void ScanPorts();

// Opens "COMn:speed,parity,data,stop,options" as channel 1 on the address
// found in slot n at this moment. While open, slot n reads 0; closing writes
// the address back.
void OpenComChannel(const Text& openText);
void CloseComChannel();  // nothing when not open
// Closes the port (when open) and opens it with the open text again; only
// the device it had before is taken, anything else under that path counts
// as away (68). Failures are raised.
void ReopenComChannel(const Text& openText);
// The same, but when the port cannot be opened (its device away, held by
// another program, not yet accessible) it stays open, detached: accesses
// fail with 57 until a later reopen succeeds. True when the device is back.
bool ReopenComChannelOrDetach(const Text& openText);
bool ComChannelOpen();
// The host device of the open channel (also while detached); empty when
// none is open.
std::string ComDevicePath();
// The device is read at most once each time the program wakes (a host
// sleep returned): the count is of the bytes in the receive buffer after
// that read, and a byte is taken from the buffer without touching the
// device while the buffer holds any.
std::int32_t ComBytesWaiting();
std::uint8_t ComReadByte();
// Leaves the newest `keep` bytes at most in the receive buffer, after
// reading the device as ComBytesWaiting does. Bytes dropped count as read: a
// loss (69) or a line error (57) the buffer has seen fails first.
void ComDrainTo(std::int32_t keep);
void ComWrite(const Text& bytes);
// The open device's wait descriptor (-1 when none), for the hosts to wake
// on arriving bytes.
int ComPollHandle();

inline constexpr int kReceiveBufferSize = 512;
