// A meter on the LAN as a serial device, against servers on 127.0.0.1 made
// here: the addresses taken and refused, the start's check (which sends
// nothing), the bytes both ways, a connection the meter closes or resets as
// a line that hung up, a connect under way that neither blocks nor outlives
// its timeout (on a clock of the test's own), what the port is across a
// reopen and how the port list names it.
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "linux/port_discovery.h"
#include "linux/serial_identity.h"
#include "linux/serial_open.h"
#include "linux/tcp_serial.h"
#include "pc/failure.h"
#include "pc/serial.h"
#include "support/failures.h"
#include "support/linux_serial_host.h"
#include "support/patience.h"
#include "support/scenario.h"
#include "support/tcp_meter.h"

namespace {

constexpr std::int64_t kSecond = 1'000'000'000;

struct UrlCase {
  const char* url;
  std::optional<TcpEndpoint> endpoint;  // nothing: refused
  const char* text = "";                // how it is named (taken), or a part of why (refused)
};

TEST(TcpUrl, IsTakenApartOrRefused) {
  const UrlCase cases[] = {
      {"tcp://192.168.1.20:5025", TcpEndpoint{"192.168.1.20", 5025}, "tcp://192.168.1.20:5025"},
      {"tcp://meter.lan", TcpEndpoint{"meter.lan", kDefaultTcpPort}, "tcp://meter.lan:5025"},
      {"TCP://Rigol-DM3068:5555/", TcpEndpoint{"Rigol-DM3068", 5555}, "tcp://Rigol-DM3068:5555"},
      {"tcp://[::1]:5025", TcpEndpoint{"::1", 5025}, "tcp://[::1]:5025"},
      {"tcp://[fe80::1%eth0]", TcpEndpoint{"fe80::1%eth0", kDefaultTcpPort}, "tcp://[fe80::1%eth0]:5025"},
      {"tcp://[::ffff:10.0.0.1]:1", TcpEndpoint{"::ffff:10.0.0.1", 1}, "tcp://[::ffff:10.0.0.1]:1"},
      {"tcp://h:65535", TcpEndpoint{"h", 65535}, "tcp://h:65535"},
      {"tcp://", std::nullopt, "no host"},
      {"tcp://:5025", std::nullopt, "no host"},
      {"tcp://host:", std::nullopt, "the port is a number from 1 to 65535"},
      {"tcp://host:0", std::nullopt, "the port is a number from 1 to 65535"},
      {"tcp://host:65536", std::nullopt, "the port is a number from 1 to 65535"},
      {"tcp://host:50x", std::nullopt, "the port is a number from 1 to 65535"},
      {"tcp://host:-1", std::nullopt, "the port is a number from 1 to 65535"},
      {"tcp://host:0005025", std::nullopt, "the port is a number from 1 to 65535"},
      {"tcp://::1:5025", std::nullopt, "an IPv6 address goes in brackets"},
      {"tcp://[::1", std::nullopt, "without its closing ]"},
      {"tcp://[]:5025", std::nullopt, "no IPv6 address in the brackets"},
      {"tcp://[meter]:5025", std::nullopt, "no IPv6 address in the brackets"},
      {"tcp://[::1]5025", std::nullopt, "only :PORT may follow the brackets"},
      {"tcp://user@host:5025", std::nullopt, "no user, path or query"},
      {"tcp://host:5025/scpi", std::nullopt, "no user, path or query"},
      {"tcp://host:5025?x", std::nullopt, "no user, path or query"},
      {"tcp://my meter:5025", std::nullopt, "a host name of letters"},
      {"udp://host:5025", std::nullopt, "it does not begin with tcp://"},
  };
  for (const UrlCase& c : cases) {
    SCOPED_TRACE(c.url);
    std::string why;
    const auto endpoint = ParseTcpUrl(c.url, &why);
    ASSERT_EQ(endpoint.has_value(), c.endpoint.has_value()) << why;
    if (endpoint) {
      EXPECT_EQ(endpoint->host, c.endpoint->host);
      EXPECT_EQ(endpoint->port, c.endpoint->port);
      EXPECT_EQ(TcpUrlText(*endpoint), c.text);
      EXPECT_EQ(CanonicalTcpUrl(c.url), c.text);
    } else {
      EXPECT_NE(why.find(c.text), std::string::npos) << why;
      EXPECT_EQ(why.find("tcp://HOST:PORT"), why.find("tcp://")) << "says the form: " << why;
    }
  }
  EXPECT_TRUE(IsTcpUrl("Tcp://x"));
  EXPECT_FALSE(IsTcpUrl("/dev/ttyUSB0"));
  EXPECT_FALSE(IsTcpUrl("tcp:/x"));
}

// The start's check, with a short timeout where the connect would hang.
TEST(WhyNoTcpMeter, SaysWhyNoConnectionWasMade) {
  FullListener full;
  ASSERT_TRUE(full.Full());
  const int closed = ClosedLoopbackPort();
  struct Case {
    std::string url;
    std::string why;  // a part of it
  };
  const Case cases[] = {
      {LoopbackUrl(closed), "the connection was refused"},
      {"tcp://nonexistent.invalid:5025", "the name nonexistent.invalid does not resolve"},
      {"tcp://host:99999", "the port is a number from 1 to 65535"},
      {full.Url(), "no connection within 0.3 seconds"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    const std::string why = WhyNoTcpMeter(c.url, kSecond * 3 / 10);
    EXPECT_NE(why.find(c.why), std::string::npos) << why;
    EXPECT_EQ(why.find(CanonicalTcpUrl(c.url)), std::string::npos) << "the line names the value already: " << why;
  }
}

TEST(WhyNoTcpMeter, ConnectsAndSendsNothing) {
  LoopbackListener listener;
  ASSERT_TRUE(listener.Listening());
  EXPECT_EQ(WhyNoTcpMeter(listener.Url()), "");
  const int connection = listener.Accept();
  ASSERT_GE(connection, 0) << "no connection was made";
  EXPECT_EQ(ReadUntilClosed(connection), "") << "only connected, and closed again";
  close(connection);
}

// Waits on the device as a host does (its descriptor readable), then reads
// it once, as the driver does at a wake, until `count` bytes have come.
std::string ReadAtWakes(SerialDevice& device, std::size_t count) {
  std::string got;
  const auto deadline = Clock::now() + kPatience;
  while (got.size() < count && Clock::now() < deadline) {
    pollfd wait{device.PollHandle(), POLLIN, 0};
    poll(&wait, 1, 100);
    std::uint8_t buffer[64];
    bool lineError = true;
    got.append(reinterpret_cast<const char*>(buffer), device.ReadAvailable(buffer, sizeof buffer, lineError));
    EXPECT_FALSE(lineError) << "a connection has no line errors";
  }
  return got;
}

// The failure of the first read at a wake that fails, with the bytes read
// before it.
Failure ReadUntilFailure(SerialDevice& device, std::string& got) {
  const auto deadline = Clock::now() + kPatience;
  while (Clock::now() < deadline) {
    pollfd wait{device.PollHandle(), POLLIN, 0};
    poll(&wait, 1, 100);
    std::uint8_t buffer[64];
    bool lineError = false;
    try {
      got.append(reinterpret_cast<const char*>(buffer), device.ReadAvailable(buffer, sizeof buffer, lineError));
    } catch (const Failure& failure) {
      return failure;
    }
  }
  return Failure{FailureNumber::IllegalFunctionCall, "no failure"};
}

void Send(int fd, const std::string& bytes) { ASSERT_EQ(send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size())); }

// A meter that closes the connection, and one that resets it: the bytes it
// sent before are read, then the line hangs up (57).
TEST(TcpSerial, CarriesTheBytesUntilTheMeterHangsUp) {
  for (const bool reset : {false, true}) {
    SCOPED_TRACE(reset ? "reset" : "closed");
    LoopbackListener listener;
    ASSERT_TRUE(listener.Listening());
    const auto device = OpenTcpSerial(listener.Url());
    const int meter = listener.Accept();
    ASSERT_GE(meter, 0);
    const std::uint8_t request[] = {'D'};
    device->Write(request, sizeof request);
    char asked = 0;
    ASSERT_EQ(recv(meter, &asked, 1, 0), 1);
    EXPECT_EQ(asked, 'D');
    Send(meter, "DC  0.123   V\r");
    EXPECT_EQ(ReadAtWakes(*device, 14), "DC  0.123   V\r");

    Send(meter, "DC  0.124");
    if (reset) {
      // Nothing unread on the meter's side, so that the reset comes after
      // the bytes; a linger of 0 makes the close a reset.
      const linger abort{1, 0};
      ASSERT_EQ(setsockopt(meter, SOL_SOCKET, SO_LINGER, &abort, sizeof abort), 0);
      EXPECT_EQ(ReadAtWakes(*device, 9), "DC  0.124");
    }
    close(meter);
    std::string rest;
    const Failure failure = ReadUntilFailure(*device, rest);
    EXPECT_EQ(failure.number, FailureNumber::DeviceIoError) << failure.detail;
    EXPECT_EQ(failure.detail.find(listener.Url() + ": "), 0u) << failure.detail;
    if (!reset) {
      EXPECT_EQ(rest, "DC  0.124") << "what came before the end is read first";
    }
  }
}

TEST(TcpSerial, AnOpenRefusedAtOnceIsADeviceNotThere) {
  const std::string url = LoopbackUrl(ClosedLoopbackPort());
  const Failure failure = FailureFrom([&] {
    const auto device = OpenTcpSerial(url);
    bool lineError = false;
    std::uint8_t byte = 0;
    for (const auto deadline = Clock::now() + kPatience; Clock::now() < deadline;) {
      device->ReadAvailable(&byte, 1, lineError);  // the refusal may come after the open
      usleep(1000);
    }
  });
  EXPECT_EQ(failure.number, FailureNumber::DeviceUnavailable) << failure.detail;
  EXPECT_NE(failure.detail.find("refused"), std::string::npos) << failure.detail;
  EXPECT_EQ(FailureOf([] { OpenTcpSerial("tcp://nonexistent.invalid"); }), 68);
  EXPECT_EQ(FailureOf([] { OpenTcpSerial("tcp://[::1"); }), 68);
}

// A connect whose SYN the meter's side drops stays under way: the open
// and the reads return at once, a request written meanwhile goes out once
// the connection is made, and the wait descriptor wakes the host when it
// is; and on the device's clock a connect that takes longer than the
// timeout fails as a device that is not there.
TEST(TcpSerial, AConnectUnderWayNeitherBlocksNorOutlivesItsTimeout) {
  std::int64_t now = 0;
  const TcpClock clock = [&now] { return now; };
  {
    FullListener full;
    ASSERT_TRUE(full.Full());
    const auto device = OpenTcpSerial(full.Url(), clock);
    const std::uint8_t request[] = {'D'};
    device->Write(request, sizeof request);
    std::uint8_t buffer[16];
    bool lineError = false;
    now = kTcpConnectTimeoutNanos - 1;
    EXPECT_EQ(device->ReadAvailable(buffer, sizeof buffer, lineError), 0u) << "still under way";
    pollfd wait{device->PollHandle(), POLLIN, 0};
    EXPECT_EQ(poll(&wait, 1, 0), 0) << "nothing to wake for yet";
    now = kTcpConnectTimeoutNanos;
    const Failure failure = FailureFrom([&] { device->ReadAvailable(buffer, sizeof buffer, lineError); });
    EXPECT_EQ(failure.number, FailureNumber::DeviceUnavailable) << failure.detail;
    EXPECT_EQ(failure.detail, full.Url() + ": no connection within 3 seconds");
  }
  {
    now = 0;
    FullListener full;
    ASSERT_TRUE(full.Full());
    const auto device = OpenTcpSerial(full.Url(), clock);
    const std::uint8_t request[] = {'D'};
    device->Write(request, sizeof request);
    full.MakeRoom();  // the next SYN the client sends gets through
    pollfd wait{device->PollHandle(), POLLIN, 0};
    bool woken = false;
    for (const auto deadline = Clock::now() + kPatience; !woken && Clock::now() < deadline;)
      woken = poll(&wait, 1, 100) > 0;
    ASSERT_TRUE(woken) << "the made connection wakes the host";
    std::uint8_t buffer[16];
    bool lineError = false;
    EXPECT_EQ(device->ReadAvailable(buffer, sizeof buffer, lineError), 0u);
    EXPECT_EQ(poll(&wait, 1, 0), 0) << "once made and the request sent, it waits for bytes";
  }
}

constexpr char kMetexOpenText[] = "COM1:9600,N,7,2,RS,CS,DS,CD";

// The bytes waiting in the receive buffer, a wake at a time, once `count`
// have come or the patience is over.
std::int32_t BytesAfterWakes(Host& host, std::int32_t count) {
  std::int32_t waiting = 0;
  for (const auto deadline = Clock::now() + kPatience; Clock::now() < deadline; usleep(1000)) {
    host.SleepUntil(host.MonotonicNanos() + 1'000'000, false);
    if ((waiting = ComBytesWaiting()) >= count) break;
  }
  return waiting;
}

// Across a reopen the port is its host and port: a meter that dropped the
// connection is taken back, one gone from the network leaves the port
// detached until it is back.
TEST(TcpSerial, TheSameMeterIsTakenBackAtAReopen) {
  LinuxSerialHost host;
  SetHost(&host);
  ClearPortMap();
  TcpMetexMeter meter;
  ASSERT_TRUE(meter.Listening());
  const std::string given = meter.Url() + "/";
  EXPECT_EQ(SerialDeviceIdentity(given), meter.Url());
  EXPECT_EQ(SerialDeviceIdentity("tcp://127.0.0.1"), "tcp://127.0.0.1:5025");
  EXPECT_EQ(SerialDeviceIdentity("tcp://[::1"), "") << "a malformed address is nothing";
  MapPortAddress(0x3F8, given);
  WritePortSlot(1, 0x3F8);

  OpenComChannel(kMetexOpenText);
  ComWrite("D");
  EXPECT_EQ(BytesAfterWakes(host, 14), 14);
  ComDrainTo(0);
  meter.DropConnection();
  EXPECT_EQ(FailureOf([&] { BytesAfterWakes(host, 1); }), 57) << "the meter hung up";
  ASSERT_TRUE(ReopenComChannelOrDetach(kMetexOpenText));
  ComWrite("D");
  EXPECT_EQ(BytesAfterWakes(host, 14), 14) << "the meter's next reply";
  EXPECT_EQ(meter.Connections(), 2);

  meter.Leave();
  EXPECT_EQ(FailureOf([&] { BytesAfterWakes(host, 15); }), 57);
  ReopenComChannelOrDetach(kMetexOpenText);  // refused at once, or at the next access
  EXPECT_NE(FailureOf([&] { BytesAfterWakes(host, 1); }), 0) << "nobody listens";
  meter.Return();
  bool back = false;
  for (const auto deadline = Clock::now() + kPatience; !back && Clock::now() < deadline; usleep(10'000)) {
    try {
      back = ReopenComChannelOrDetach(kMetexOpenText) && (ComWrite("D"), BytesAfterWakes(host, 14) == 14);
    } catch (const Failure&) {
      // refused until the meter listens again
    }
  }
  EXPECT_TRUE(back) << "the meter back on the network";
  // The same meter behind another port's address is that port's.
  MapPortAddress(0x2F8, meter.Url());
  const Failure twice = FailureFrom([&] { OpenSerialPath(given, LineSettings{}); });
  EXPECT_EQ(twice.number, FailureNumber::DeviceUnavailable);
  EXPECT_EQ(twice.detail, given + ": the same connection as " + meter.Url() + ", another port's");
  CloseComChannel();
  ClearPortMap();
  WritePortSlot(1, 0);
  SetHost(nullptr);
}

// The port list shows a --comN connection as there, by its full address;
// nothing is asked of it.
TEST(TcpSerial, ThePortListNamesItByItsAddress) {
  ScratchDirectory dir;
  PortDiscoveryOptions options;
  options.sysfsRoot = dir.path();
  options.devRoot = dir.path();
  options.overrides[1] = "tcp://meter.lan";
  const std::vector<DiscoveredPort> ports = DiscoverPorts(options);
  ASSERT_EQ(ports.size(), 1u);
  EXPECT_EQ(ports[0].slot, 2);
  EXPECT_EQ(ports[0].path, "tcp://meter.lan");
  EXPECT_EQ(ports[0].label, "tcp://meter.lan:5025");
  ClearPortMap();
  for (int slot = 1; slot <= 4; ++slot) WritePortSlot(slot, 0);
}

}  // namespace
