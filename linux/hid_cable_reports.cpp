#include "linux/hid_cable_reports.h"

#include <algorithm>
#include <cstddef>

namespace {

// CH9325 and HE2325U.
constexpr int kCh9325Speeds[] = {2400, 4800, 9600, 19200};
constexpr std::uint8_t kCh9325EightDataBits = 3;
constexpr std::uint8_t kCh9325CountMark = 0xF0;  // the high nibble of an input report's first byte
constexpr std::size_t kCh9325ReportLength = 8;
constexpr std::size_t kCh9325MostBytes = 7;

// CP2110.
constexpr int kCp2110SlowestSpeed = 300, kCp2110FastestSpeed = 1'000'000;
constexpr std::uint8_t kCp2110UartOnOff = 0x41, kCp2110On = 0x01;
constexpr std::uint8_t kCp2110UartConfig = 0x50;
constexpr std::uint8_t kCp2110Purge = 0x43, kCp2110PurgeBoth = 0x03;  // bit 0 transmit, bit 1 receive FIFO
constexpr std::size_t kCp2110MostBytes = 63;

// Victor: the frame the cable passes on, at its fixed speed.
constexpr int kVictorSpeed = 2400;
constexpr std::size_t kVictorReportLength = 14;

// The Victor cable's scrambling, undone: report byte i less the i-th letter
// of the key, its bits in reverse order, is the frame's byte at place i of
// the table. (sigrok's Victor protocol page gives the cable's shuffle of
// the reversed frame; the places here are that shuffle with the frame's
// order turned round.)
constexpr char kVictorKey[] = "jodenxunickxia";
constexpr std::size_t kVictorFramePlace[kVictorReportLength] = {7, 0, 8, 2, 11, 6, 4, 5, 10, 3, 1, 13, 9, 12};

bool WithinOnePercent(int baud, int speed) {
  const int off = baud > speed ? baud - speed : speed - baud;
  return off * 100 <= speed;
}

bool IsCh9325(HidCableModel model) { return model == HidCableModel::Ch9325 || model == HidCableModel::He2325u; }

// Eight data bits without parity, or seven with a parity bit or a second
// stop bit: the frames as long as an 8N1 frame.
bool FitsEightBitFrame(const LineSettings& line) {
  if (line.dataBits == 8) return line.parity == 'N';
  if (line.dataBits == 7) return line.parity != 'N' || line.stopBits == 2;
  return false;
}

std::optional<std::uint8_t> Cp2110Parity(char parity) {
  switch (parity) {
    case 'N': return 0;
    case 'E': return 1;
    case 'O': return 2;
    case 'M': return 3;
    case 'S': return 4;
    default: return std::nullopt;
  }
}

std::uint8_t ReversedBits(std::uint8_t byte) {
  std::uint8_t reversed = 0;
  for (int bit = 0; bit < 8; ++bit) reversed = static_cast<std::uint8_t>(reversed << 1 | (byte >> bit & 1));
  return reversed;
}

std::vector<std::uint8_t> UnscrambledVictorFrame(std::span<const std::uint8_t> report) {
  if (report.size() != kVictorReportLength) return {};
  if (std::all_of(report.begin(), report.end(), [](std::uint8_t b) { return b == 0; })) return {};
  std::vector<std::uint8_t> frame(kVictorReportLength);
  for (std::size_t i = 0; i < kVictorReportLength; ++i)
    frame[kVictorFramePlace[i]] = ReversedBits(static_cast<std::uint8_t>(report[i] - kVictorKey[i]));
  return frame;
}

// The bytes of a report that counts them in its first byte.
std::vector<std::uint8_t> CountedBytes(std::span<const std::uint8_t> report, std::size_t count) {
  const std::size_t held = std::min(count, report.size() - 1);
  return {report.begin() + 1, report.begin() + 1 + static_cast<std::ptrdiff_t>(held)};
}

}  // namespace

int HidCableSpeed(HidCableModel model, int baud) {
  if (IsCh9325(model)) {
    for (int speed : kCh9325Speeds)
      if (WithinOnePercent(baud, speed)) return speed;
    return 0;
  }
  if (model == HidCableModel::Cp2110) return baud >= kCp2110SlowestSpeed && baud <= kCp2110FastestSpeed ? baud : 0;
  if (model == HidCableModel::Bu86x) return baud;
  return baud == kVictorSpeed ? kVictorSpeed : 0;
}

std::optional<std::vector<HidReport>> SetupReports(HidCableModel model, const LineSettings& line) {
  const int speed = HidCableSpeed(model, line.baud);
  if (speed == 0) return std::nullopt;
  if (IsCh9325(model)) {
    if (!FitsEightBitFrame(line)) return std::nullopt;
    return std::vector<HidReport>{{0x00, static_cast<std::uint8_t>(speed & 0xFF),
                                   static_cast<std::uint8_t>(speed >> 8), 0x00, 0x00, kCh9325EightDataBits}};
  }
  if (model == HidCableModel::Cp2110) {
    const std::optional<std::uint8_t> parity = Cp2110Parity(line.parity);
    if (!parity || line.dataBits < 5 || line.dataBits > 8 || (line.stopBits != 1 && line.stopBits != 2))
      return std::nullopt;
    const auto speedByte = [speed](int shift) { return static_cast<std::uint8_t>(speed >> shift & 0xFF); };
    return std::vector<HidReport>{
        {kCp2110UartOnOff, kCp2110On},
        {kCp2110UartConfig, speedByte(24), speedByte(16), speedByte(8), speedByte(0), *parity, 0x00,
         static_cast<std::uint8_t>(line.dataBits - 5), static_cast<std::uint8_t>(line.stopBits - 1)},
        {kCp2110Purge, kCp2110PurgeBoth},
    };
  }
  if (model == HidCableModel::Bu86x) return std::vector<HidReport>{};
  if (line.parity != 'N' || line.dataBits != 8 || line.stopBits != 1) return std::nullopt;
  return std::vector<HidReport>{};
}

std::vector<std::uint8_t> InputReportBytes(HidCableModel model, std::span<const std::uint8_t> report,
                                           std::uint8_t dataMask) {
  std::vector<std::uint8_t> bytes;
  if (model == HidCableModel::Victor) {
    bytes = UnscrambledVictorFrame(report);
  } else if (model == HidCableModel::Bu86x) {
    bytes.assign(report.begin(), report.end());
  } else if (!report.empty()) {
    const std::uint8_t first = report[0];
    if (IsCh9325(model) && (first & 0xF0) == kCh9325CountMark) bytes = CountedBytes(report, first & 0x0F);
    if (model == HidCableModel::Cp2110 && first >= 1 && first <= kCp2110MostBytes) bytes = CountedBytes(report, first);
  }
  for (std::uint8_t& b : bytes) b &= dataMask;
  return bytes;
}

std::vector<HidReport> OutputReports(HidCableModel model, std::span<const std::uint8_t> bytes) {
  std::vector<HidReport> reports;
  if (model == HidCableModel::Victor) return reports;
  if (model == HidCableModel::Bu86x) {
    HidReport report{0x00};  // no report number
    report.insert(report.end(), bytes.begin(), bytes.end());
    if (!bytes.empty()) reports.push_back(report);
    return reports;
  }
  const std::size_t most = IsCh9325(model) ? kCh9325MostBytes : kCp2110MostBytes;
  for (std::size_t at = 0; at < bytes.size(); at += most) {
    const std::size_t count = std::min(most, bytes.size() - at);
    HidReport report;
    if (IsCh9325(model)) report.push_back(0x00);  // no report number
    report.push_back(static_cast<std::uint8_t>(count));
    report.insert(report.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at),
                  bytes.begin() + static_cast<std::ptrdiff_t>(at + count));
    if (IsCh9325(model)) report.resize(1 + kCh9325ReportLength, 0x00);
    reports.push_back(report);
  }
  return reports;
}
