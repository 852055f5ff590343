// USB Test & Measurement Class instruments (bench meters) as serial
// devices. The kernel's usbtmc driver gives each as a character device,
// /dev/usbtmcN (class usbmisc); a write(2) is one message to the
// instrument, a read(2) asks for its reply and waits for it, up to the
// driver's timeout. There is no stand-in for such a node without the
// hardware, so a Unix-domain SOCK_SEQPACKET socket takes its place, as for
// the USB-HID cables (hid_serial.h):
// - the stand-in's first message says what it is, in ASCII:
//   "usbtmc-standin VVVV:PPPP SERIAL" (the USB ids in four lower-case
//   hexadecimal digits each, a serial text without blanks);
// - after it, each message to the stand-in is one message to the
//   instrument, each message from it one reply;
// - the stand-in closing its end is the instrument unplugged.
//
// Behind a COM slot, the bytes the program writes are gathered up to each
// line end ("\n") and sent as one message with it; the replies are handed
// to the receive side as they came, line end and all. Line settings do not
// apply. An instrument that is unplugged is a line that hung up (57).
//
// A read of the node blocks the caller until the reply comes or the
// timeout ends, and the driver gives no readiness for it (its poll(2)
// speaks only of its asynchronous reads and the service request), so the
// node is served by a thread of its own: it sends each message, then reads
// the reply that may follow it (a query, a message with "?", for up to
// kUsbtmcQueryTimeoutMs; any other message for up to
// kUsbtmcCommandReplyMs, as an instrument that answers plain request lines
// does), and hands the replies over through a pipe, the device's wait
// descriptor. Nothing of the program ever waits for the instrument.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "linux/hid_serial.h"
#include "pc/host.h"

inline constexpr std::string_view kUsbtmcStandInPrefix = "usbtmc-standin ";
// How long the reply to a query may take (a slow measurement included),
// and the reply to any other message.
inline constexpr unsigned kUsbtmcQueryTimeoutMs = 3000;
inline constexpr unsigned kUsbtmcCommandReplyMs = 300;
// How long the instrument may take to say who it is when the port finder
// asks it.
inline constexpr unsigned kUsbtmcIdentityTimeoutMs = 300;

// A usbtmc node as sysfs describes it.
struct UsbtmcDevice {
  std::string kernelName;               // "usbtmc0"
  std::filesystem::path usbDevice;      // the USB device its interface belongs to
  std::string vendorId, productId;      // idVendor, idProduct ("0957", "1a07")
  std::string serial;                   // the USB serial number; empty when it has none
};

// The node of that kernel name: <sysfsRoot>/class/usbmisc/NAME, whose
// device (the USB interface) is bound to the usbtmc driver; nothing for
// any other.
std::optional<UsbtmcDevice> UsbtmcDeviceNamed(const std::string& kernelName, const std::string& sysfsRoot = "/sys");
// The node of these device numbers, from <sysfsRoot>/dev/char/MAJOR:MINOR.
std::optional<UsbtmcDevice> UsbtmcDeviceOf(unsigned major, unsigned minor, const std::string& sysfsRoot = "/sys");
// The node under a path, symbolic links followed.
std::optional<UsbtmcDevice> UsbtmcDeviceAt(const std::string& path, const std::string& sysfsRoot = "/sys");

// "0957:1a07".
std::string UsbtmcIdsText(const UsbtmcDevice& device);

// What the port menu names an instrument by from its "*IDN?" reply
// ("Keysight Technologies,34461A,MY123,A.02" -> "Keysight 34461A": the
// maker without the words a company name ends in, and the model); empty
// for a reply that is no such identification.
std::string IdnName(std::string_view reply);

// The instrument at a usbtmc node asked who it is ("*IDN?"), waiting at
// most `timeoutMs` for each of the question and the reply; its reply, or
// empty when it did not answer, is held by another program or cannot be
// opened.
std::string AskUsbtmcIdentity(const std::string& path, unsigned timeoutMs = kUsbtmcIdentityTimeoutMs);

// The usbtmc node as a serial device, its thread started. Throws the
// failures of a tty's open (68, 70, 75: one another program holds).
std::unique_ptr<SerialDevice> OpenUsbtmc(const std::string& path);
// Its second half: the thread started over a node open for reading and
// writing, which the device then owns (a descriptor that is no usbtmc node
// is served alike: a socket waits for the reply as long, by its receive
// timeout).
std::unique_ptr<SerialDevice> ServeUsbtmcNode(int node, const std::string& path);

// A stand-in's identity, from its first message; nothing for another.
std::optional<StandInIdentity> ParseUsbtmcStandIn(std::string_view said);

// A socket given for a COM slot (a HID cable's stand-in or an instrument's):
// why it is no stand-in Qelvo can take, as the end of a line that names the
// path before it ("nobody listens on the socket (the HID cable stand-in has
// gone)"; empty when it is one), asked over a connection of its own that is
// closed as soon as it has said what it is, nothing sent to it, a socket
// Qelvo may not connect to left for the open to explain; its
// identity as serial_identity.h names it ("stand-in 1a86:e008 A1",
// "usbtmc stand-in 0957:1a07 MY1"; empty for no stand-in); and the serial
// device behind it, with the failures of ConnectStandIn and OpenHidCable.
std::string WhyNoStandInSocket(const std::string& path);
std::string StandInSocketIdentity(const std::string& path);
std::unique_ptr<SerialDevice> OpenStandInSocket(const std::string& path, const LineSettings& settings);
