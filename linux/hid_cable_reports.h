// The USB-HID cables that carry a meter's serial line, and the reports they
// take and give: the WCH CH9325 and the Hoitek HE2325U, which is programmed
// the same way, in UNI-T's UT-D04 cable; the Silicon Labs CP2110 in the
// UT-D09 cable of the UT61E+ family; the chip of the Victor 70C/86C cable,
// which passes the meter's FS9922 frames on scrambled; Brymen's BU-86X,
// the infrared cable of the BM867s/BM869s, whose reports are the meter's
// own request and reply. Pure: bytes in,
// bytes out; finding and opening the hidraw device and moving the reports
// are the caller's.
//
// A report is held as hidraw carries it. The CP2110 numbers its reports:
// the first byte is the number. The other chips' reports have no number:
// an input report is its bytes alone, and an output or a feature report is
// given with a leading 0, which hidraw drops before the report goes out.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "pc/host.h"

enum class HidCableModel { Ch9325, He2325u, Cp2110, Victor, Bu86x };

struct HidCable {
  HidCableModel model = HidCableModel::Ch9325;
  std::uint16_t vendorId = 0;
  std::uint16_t productId = 0;
  const char* portName = "";  // as the port menu names it: code page 437, at most 20 characters
};

inline constexpr HidCable kHidCables[] = {
    {HidCableModel::Ch9325, 0x1A86, 0xE008, "UT-D04 HID-Kabel"},
    {HidCableModel::He2325u, 0x04FA, 0x2490, "UT-D04 HID-Kabel"},
    {HidCableModel::Cp2110, 0x10C4, 0xEA80, "UT-D09 HID-Kabel"},
    {HidCableModel::Victor, 0x1244, 0xD237, "Victor HID-Kabel"},
    {HidCableModel::Bu86x, 0x0820, 0x0001, "BU-86X HID-Kabel"},
};

// The cable of a USB vendor and product id; nullptr for any other device.
constexpr const HidCable* FindHidCable(std::uint16_t vendorId, std::uint16_t productId) {
  for (const HidCable& cable : kHidCables)
    if (cable.vendorId == vendorId && cable.productId == productId) return &cable;
  return nullptr;
}

using HidReport = std::vector<std::uint8_t>;

// The speed the cable's UART runs for a line's speed; 0 when it runs none
// close enough. The CH9325 runs 2400, 4800, 9600 and 19200 baud only (any
// other setting gives 2400), a line within 1% of one of them at that one
// (the UT61E's ES51922 sends at 19230); so of the speeds of the meter table
// 2400, 9600 and 19200 run, 600 and 1200 do not. The CP2110 takes 300 to
// 1000000 baud as asked. The Victor cable runs its meter's 2400. The BU-86X
// has no speed to set: it runs whatever the line asks.
int HidCableSpeed(HidCableModel model, int baud);

// The feature reports, in order, that set the cable up for a line; nullopt
// when it cannot carry the line.
// - CH9325, HE2325U: one report, 0, the speed low byte first, 0, 0 and the
//   data bits code 3. The chip always runs eight data bits, as UNI-T's own
//   software sets it; the meaning of its two zero bytes (parity and stop
//   bits, presumably) is not known. It carries the lines whose frames are
//   as long as its 8N1 frame: eight data bits without parity, seven with a
//   parity bit or a second stop bit. Such a line's parity or first stop bit
//   arrives as bit 7, for the caller to mask off; a byte written to it goes
//   out with bit 7 as given.
// - CP2110: UART on (41h, 1); the UART's setup (50h: the speed as four
//   bytes, high byte first, then parity 0 none, 1 even, 2 odd, 3 mark,
//   4 space; flow control 0 none; data bits 0-3 for 5-8; stop bits 0 one,
//   1 two); both FIFOs emptied (43h, 3).
// - Victor: none; it carries 2400 baud 8N1 only.
// - BU-86X: none; its infrared line is fixed, so it carries any.
std::optional<std::vector<HidReport>> SetupReports(HidCableModel model, const LineSettings& line);

// The line's bytes in an input report, each ANDed with dataMask (0x7F for
// a line of seven data bits), in the order they came; none from a report
// that carries none.
// - CH9325, HE2325U: reports of 8 bytes, the first F0h plus the count of
//   bytes after it (F0h alone: none came).
// - CP2110: the report number is the count, 1 to 63, of the bytes after it.
// A count beyond the bytes the report holds gives the bytes it holds.
// - Victor: a report of 14 bytes is one scrambled FS9922 frame and gives
//   that frame; the all-zero reports the cable sends between frames, and
//   reports of another length, give none.
// - BU-86X: the report's bytes, all of them: three reports of eight bytes
//   are one reply of the meter.
std::vector<std::uint8_t> InputReportBytes(HidCableModel model, std::span<const std::uint8_t> report,
                                           std::uint8_t dataMask);

// Bytes to be written to the line as the cable's output reports, in order.
// - CH9325, HE2325U: 0 (no report number), then the 8-byte report: the
//   count, 1 to 7, without the F0h of the input reports, the bytes, zeros.
// - CP2110: the count, 1 to 63, as the report number, then the bytes.
// - Victor: none; the cable takes no output.
// - BU-86X: one report, 0 (no report number) and the bytes as they are.
std::vector<HidReport> OutputReports(HidCableModel model, std::span<const std::uint8_t> bytes);
