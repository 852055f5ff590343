// USB-HID meter cables as serial devices. A cable's reports move over a
// hidraw node, or over a stand-in for one: a Unix-domain SOCK_SEQPACKET
// socket bound at a path (the meter emulator's cable, since no hidraw node
// can be made without the hardware), whose messages keep the reports'
// boundaries:
// - the stand-in's first message says what it is, in ASCII:
//   "hid-standin VVVV:PPPP SERIAL" (the USB vendor and product id in four
//   lower-case hexadecimal digits each, a serial text without blanks);
// - to the stand-in, 'F' and a feature report, 'O' and an output report,
//   each exactly as hidraw takes it (hid_cable_reports.h);
// - from the stand-in, 'I' and an input report exactly as hidraw gives it;
// - the stand-in closing its end is the cable pulled out.
// Over either, the cable is set up for the line when it is opened, and its
// input reports give the line's bytes.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "linux/hid_cable_reports.h"
#include "pc/host.h"

// Moves one cable's reports. Every failure is a Failure: 57 with "the
// serial device has gone" for a cable pulled out, as a vanished tty gives.
class HidReportPort {
 public:
  virtual ~HidReportPort() = default;
  virtual void SendFeatureReport(const HidReport& report) = 0;
  // The next input report that has come, without waiting; nothing when none
  // has.
  virtual std::optional<HidReport> ReadInputReport() = 0;
  virtual void WriteOutputReport(const HidReport& report) = 0;
  // A descriptor that is readable while an input report waits.
  virtual int PollHandle() const = 0;
};

// A hidraw node opened and taken for exclusive use (a lock, as on ttys);
// throws the failures of a tty's open (68, 70, 75).
std::unique_ptr<HidReportPort> OpenHidrawPort(const std::string& path);

// The stand-in behind a connected SOCK_SEQPACKET socket, which it owns;
// `path` names it in failures.
std::unique_ptr<HidReportPort> StandInReportPort(int socket, const std::string& path);

// What a stand-in's first message says after its prefix: its USB ids and
// serial text; nothing when the message is not of that form.
inline constexpr std::string_view kHidStandInPrefix = "hid-standin ";
struct StandInIdentity {
  std::uint16_t vendorId = 0;
  std::uint16_t productId = 0;
  std::string serial;
};
std::optional<StandInIdentity> ParseStandInIdentity(std::string_view message,
                                                    std::string_view prefix = kHidStandInPrefix);

// "1a86:e008 A1B2": the identity as the stand-in says it, without its prefix.
std::string StandInIdentityText(const StandInIdentity& identity);

// A stand-in reached at a socket path (links followed): connected, its
// identity read, its cable known. Throws 68 for a socket nobody listens on,
// one that says nothing or is no stand-in, and a cable that is no meter
// cable Qelvo knows.
struct StandInConnection {
  std::unique_ptr<HidReportPort> port;
  const HidCable* cable = nullptr;
  StandInIdentity identity;
};
StandInConnection ConnectStandIn(const std::string& path);

// The two halves of the above, for a socket whose stand-in may be of
// another kind (usbtmc_serial.h): the socket connected and its first
// message (`said`) read, returned non-blocking and owned by the caller,
// with the failures above; then the HID cable said to be behind it, the
// socket owned by the connection (closed on a failure).
int ConnectStandInSocket(const std::string& path, std::string& said);
StandInConnection HidStandInOver(int socket, const std::string& said, const std::string& path);

// The cable of that model behind the port as a serial device for the
// line: the setup reports sent, then its input reports read as the line's
// bytes (bit 7 masked off for a line of seven data bits) and writes sent as
// output reports. Throws 5 for a line the cable cannot carry.
std::unique_ptr<SerialDevice> OpenHidCable(std::unique_ptr<HidReportPort> port, const HidCable& cable,
                                           const std::string& path, const LineSettings& settings);
