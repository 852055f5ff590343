// A meter on the LAN behind a COM slot: a TCP connection named
// "tcp://HOST:PORT" (the port 5025, the raw SCPI socket, when none is
// given; an IPv6 address in brackets, "tcp://[::1]:5025"). It is a serial
// device like a termios line: the bytes written go to the socket, the bytes
// read come from it, and the line settings (speed, parity, data bits) do
// not apply. Nothing is sent beyond what the program writes; the socket
// has TCP_NODELAY (a request goes out at once) and keepalive on.
//
// The start checks each such slot before any screen (WhyNoTcpMeter): the
// name is resolved and a connection made and closed again, which may block
// for the timeout. During the program every open connects without blocking
// (OpenTcpSerial): the device comes back at once and connects while the
// program goes on; its wait descriptor is readable when the connection is
// made or has failed, when bytes have come and when the meter closed it, so
// the host's wait wakes for all of them. A connection not made within the
// timeout fails as a device that is not there does (68); one that the meter
// closes or resets is a line that hung up (57), as a pulled cable is.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "pc/host.h"

// The port of the raw SCPI socket of LAN meters.
inline constexpr int kDefaultTcpPort = 5025;
// How long a connection may take to be made, at the start and at every
// open during the program.
inline constexpr std::int64_t kTcpConnectTimeoutNanos = 3'000'000'000;

// Whether a --comN value names a TCP connection rather than a device path:
// it begins with "tcp://" (in any case).
bool IsTcpUrl(std::string_view path);

// Where a connection goes: a host name or address (an IPv6 address without
// its brackets) and a port.
struct TcpEndpoint {
  std::string host;
  int port = kDefaultTcpPort;
};

// "tcp://HOST[:PORT][/]" taken apart; nothing, with why in `why` as the end
// of a line that names the value before it, when it is not of that form (a
// user part, a path, an empty host, a port that is no number from 1 to
// 65535, an IPv6 address without brackets).
std::optional<TcpEndpoint> ParseTcpUrl(std::string_view url, std::string* why = nullptr);

// "tcp://HOST:PORT" with the port always given and an IPv6 address in
// brackets: how the port menu and the identity name the connection.
std::string TcpUrlText(const TcpEndpoint& endpoint);
// The same for a value given; the value itself when it is no TCP address.
std::string CanonicalTcpUrl(std::string_view url);

// Why a meter cannot be reached at the address, as the end of a line that
// names the value before it ("the connection was refused"); empty when a
// connection was made. Resolves the name, connects within the timeout and
// closes the connection again having sent nothing. The addresses found are
// kept: every open of the same address during the program connects to
// them, so that no open waits for a name server.
std::string WhyNoTcpMeter(const std::string& url, std::int64_t timeoutNanos = kTcpConnectTimeoutNanos);

// A monotonic clock in nanoseconds; empty: this machine's.
using TcpClock = std::function<std::int64_t()>;

// The connection as a serial device, its connect under way or made, never
// waited for: the bytes written before it is made are sent once it is. A
// name the start did not resolve is resolved now. Throws 68 for a
// malformed address, a name that does not resolve and a connection refused
// at once; a connection refused later, or not made before the timeout on
// `clock`, fails the device's next access with 68.
std::unique_ptr<SerialDevice> OpenTcpSerial(const std::string& url, const TcpClock& clock = {},
                                            std::int64_t timeoutNanos = kTcpConnectTimeoutNanos);
