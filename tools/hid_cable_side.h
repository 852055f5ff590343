// The cable's side of the USB-HID meter cables, as pure functions, for the
// meter emulator's stand-in of a cable: who the cable says it is, the
// feature reports that set it up for a meter's line, the meter's bytes
// wrapped into the input reports the cable gives, and the bytes an output
// report puts on the meter's line. The cables: the WCH CH9325 and the
// Hoitek HE2325U of UNI-T's UT-D04, the Silicon Labs CP2110 of the UT-D09,
// the Victor 70C/86C cable, which passes its meter's FS9922 frames on
// scrambled, and Brymen's BU-86X, whose reports are its meter's request and
// reply as they are.
//
// Reports are held as hidraw carries them: the CP2110's with their number
// first; the others' input reports as their bytes alone, their feature and
// output reports with a leading 0 for the missing number. The stand-in's
// messages are these reports behind a letter: "F" a feature report, "O" an
// output report (both from the program), "I" an input report (to it); its
// first message is its identity, "hid-standin VVVV:PPPP SERIAL".
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace meter {

enum class Cable { Ch9325, He2325u, Cp2110, Victor, Bu86x };

using Report = std::vector<std::uint8_t>;

struct CableId {
  std::uint16_t vendor;
  std::uint16_t product;
};

inline CableId IdOf(Cable cable) {
  switch (cable) {
    case Cable::Ch9325: return {0x1A86, 0xE008};
    case Cable::He2325u: return {0x04FA, 0x2490};
    case Cable::Cp2110: return {0x10C4, 0xEA80};
    case Cable::Victor: return {0x1244, 0xD237};
    case Cable::Bu86x: return {0x0820, 0x0001};
  }
  return {0, 0};
}

inline std::optional<Cable> CableNamed(std::string_view name) {
  if (name == "ch9325") return Cable::Ch9325;
  if (name == "he2325u") return Cable::He2325u;
  if (name == "cp2110") return Cable::Cp2110;
  if (name == "victor") return Cable::Victor;
  if (name == "bu86x") return Cable::Bu86x;
  return std::nullopt;
}

// The stand-in's first message: its USB ids in lower-case hexadecimal and
// a serial text without blanks.
inline std::string IdentityMessage(Cable cable, std::string_view serial) {
  const CableId id = IdOf(cable);
  char ids[16];
  std::snprintf(ids, sizeof ids, "%04x:%04x", id.vendor, id.product);
  return "hid-standin " + std::string(ids) + " " + std::string(serial);
}

// A meter's serial line.
struct MeterLine {
  int baud = 9600;
  char parity = 'N';  // 'N', 'E', 'O'
  int dataBits = 8;
  int stopBits = 1;
};

inline bool IsUtD04(Cable cable) { return cable == Cable::Ch9325 || cable == Cable::He2325u; }

// The UT-D04's speed for a line's: 2400, 4800, 9600 or 19200 baud, within
// 1%; 0 for any other.
inline int UtD04Speed(int baud) {
  for (int speed : {2400, 4800, 9600, 19200})
    if (std::abs(baud - speed) * 100 <= speed) return speed;
  return 0;
}

// Why the cable cannot carry the line; empty when it can. The UT-D04's chip
// runs 2400, 4800, 9600 and 19200 baud (within 1%) in frames as long as
// 8N1's, a parity bit or a second stop bit standing in for an eighth data
// bit; the CP2110 runs 300 to 1000000 baud of any framing; the Victor cable
// only its meter's 2400 baud 8N1.
inline std::string CannotCarry(Cable cable, const MeterLine& line) {
  if (IsUtD04(cable)) {
    if (UtD04Speed(line.baud) == 0) return "the UT-D04 cable runs 2400, 4800, 9600 and 19200 baud only";
    const bool eightLong =
        line.dataBits == 8 ? line.parity == 'N' : line.dataBits == 7 && (line.parity != 'N' || line.stopBits == 2);
    if (!eightLong) return "the UT-D04 cable carries frames of eight bits only";
    return {};
  }
  if (cable == Cable::Cp2110) {
    if (line.baud < 300 || line.baud > 1'000'000) return "the CP2110 runs 300 to 1000000 baud";
    return {};
  }
  if (cable == Cable::Bu86x) return {};  // its infrared line has no settings
  if (line.baud != 2400 || line.parity != 'N' || line.dataBits != 8 || line.stopBits != 1)
    return "the Victor cable carries its meter's 2400 baud 8N1 only";
  return {};
}

// The feature reports whose last one of each report number must have been
// received before the cable passes bytes on the line. The UT-D04's one
// report: 0, the speed low byte first, 0, 0, the data bits code 3. The
// CP2110's: its UART on (41h, 1) and its UART set up (50h: the speed as four
// bytes high byte first, the parity 0 none, 1 even, 2 odd, no flow control,
// the data bits less 5, the stop bits less 1); the emptying of its FIFOs
// (43h) sets nothing and is not asked for. The Victor cable takes none.
inline std::vector<Report> SetupExpected(Cable cable, const MeterLine& line) {
  if (IsUtD04(cable)) {
    const int speed = UtD04Speed(line.baud);
    return {{0x00, static_cast<std::uint8_t>(speed & 0xFF), static_cast<std::uint8_t>(speed >> 8 & 0xFF), 0x00, 0x00,
             0x03}};
  }
  if (cable == Cable::Cp2110) {
    const auto byte = [&](int shift) { return static_cast<std::uint8_t>(line.baud >> shift & 0xFF); };
    const std::uint8_t parity = line.parity == 'E' ? 1 : line.parity == 'O' ? 2 : 0;
    return {{0x41, 0x01},
            {0x50, byte(24), byte(16), byte(8), byte(0), parity, 0x00, static_cast<std::uint8_t>(line.dataBits - 5),
             static_cast<std::uint8_t>(line.stopBits - 1)}};
  }
  return {};
}

// Whether the feature reports received so far have set the cable up as
// `expected` asks: for each expected report, the last one received with its
// report number is the same.
inline bool SetUp(const std::vector<Report>& received, const std::vector<Report>& expected) {
  return std::all_of(expected.begin(), expected.end(), [&](const Report& wanted) {
    for (auto r = received.rbegin(); r != received.rend(); ++r)
      if (!r->empty() && (*r)[0] == wanted[0]) return *r == wanted;
    return false;
  });
}

inline constexpr std::size_t kUtD04ReportLength = 8;
inline constexpr std::size_t kUtD04MostBytes = 7;
inline constexpr std::size_t kCp2110MostBytes = 63;
inline constexpr std::size_t kVictorReportLength = 14;
inline constexpr std::size_t kBu86xReportLength = 8;

// The report the UT-D04 sends when no byte came: F0h and zeros. (The
// CP2110 sends none; the Victor cable's is all zeros.)
inline std::optional<Report> IdleReport(Cable cable) {
  if (IsUtD04(cable)) {
    Report report(kUtD04ReportLength, 0);
    report[0] = 0xF0;
    return report;
  }
  if (cable == Cable::Victor) return Report(kVictorReportLength, 0);
  return std::nullopt;
}

// The line's bytes as the UT-D04 or the CP2110 gives them, in order: the
// UT-D04 in 8-byte reports, the first F0h plus the count of up to 7 bytes
// after it, zeros behind them; the CP2110 with the count, up to 63, as the
// report number. (The Victor cable gives whole frames: VictorReport.)
inline std::vector<Report> InputReports(Cable cable, std::string_view bytes) {
  std::vector<Report> reports;
  if (cable == Cable::Victor) return reports;
  if (cable == Cable::Bu86x) {
    // The reply in reports of eight bytes, the last filled with zeros.
    for (std::size_t at = 0; at < bytes.size(); at += kBu86xReportLength) {
      Report report(kBu86xReportLength, 0);
      for (std::size_t i = 0; i < kBu86xReportLength && at + i < bytes.size(); ++i)
        report[i] = static_cast<std::uint8_t>(bytes[at + i]);
      reports.push_back(report);
    }
    return reports;
  }
  const std::size_t most = IsUtD04(cable) ? kUtD04MostBytes : kCp2110MostBytes;
  for (std::size_t at = 0; at < bytes.size(); at += most) {
    const std::size_t count = std::min(most, bytes.size() - at);
    Report report;
    report.push_back(static_cast<std::uint8_t>((IsUtD04(cable) ? 0xF0 : 0x00) | count));
    for (std::size_t i = 0; i < count; ++i) report.push_back(static_cast<std::uint8_t>(bytes[at + i]));
    if (IsUtD04(cable)) report.resize(kUtD04ReportLength, 0);
    reports.push_back(report);
  }
  return reports;
}

// The Victor cable's report of a 14-byte FS9922 frame: byte i of the report
// is the frame's byte at place i of the table, its bits in reverse order,
// plus the i-th letter of the key (modulo 256), as sigrok's Victor protocol
// page describes the cable's scrambling.
inline Report VictorReport(std::string_view frame) {
  static constexpr char kKey[] = "jodenxunickxia";
  static constexpr std::size_t kPlace[kVictorReportLength] = {7, 0, 8, 2, 11, 6, 4, 5, 10, 3, 1, 13, 9, 12};
  Report report(kVictorReportLength, 0);
  if (frame.size() != kVictorReportLength) return report;
  for (std::size_t i = 0; i < kVictorReportLength; ++i) {
    const auto byte = static_cast<std::uint8_t>(frame[kPlace[i]]);
    std::uint8_t reversed = 0;
    for (int bit = 0; bit < 8; ++bit) reversed = static_cast<std::uint8_t>(reversed << 1 | (byte >> bit & 1));
    report[i] = static_cast<std::uint8_t>(reversed + static_cast<std::uint8_t>(kKey[i]));
  }
  return report;
}

// The bytes an output report puts on the meter's line: the UT-D04's after
// the leading 0 and the count, the CP2110's after the count that numbers
// the report, the BU-86X's after the leading 0; none from a report that is no such one, or for the Victor
// cable, which takes no output.
inline std::string OutputBytes(Cable cable, const Report& report) {
  std::size_t first = 0, count = 0;
  if (IsUtD04(cable)) {
    if (report.size() < 2 || report[0] != 0 || report[1] > kUtD04MostBytes) return {};
    first = 2;
    count = report[1];
  } else if (cable == Cable::Cp2110) {
    if (report.empty() || report[0] < 1 || report[0] > kCp2110MostBytes) return {};
    first = 1;
    count = report[0];
  } else if (cable == Cable::Bu86x) {
    if (report.empty() || report[0] != 0) return {};
    first = 1;
    count = report.size() - 1;
  } else {
    return {};
  }
  count = std::min(count, report.size() - first);
  return std::string(report.begin() + static_cast<std::ptrdiff_t>(first),
                     report.begin() + static_cast<std::ptrdiff_t>(first + count));
}

}  // namespace meter
