// The emulated meter's line: a pseudo-terminal, or a USB-HID cable's
// stand-in, a Unix-domain SOCK_SEQPACKET socket that takes the place of the
// cable's hidraw node, one message a report, or a USBTMC instrument's
// stand-in, such a socket in the place of its usbtmc node, one message a
// request line or a reply line. Opened, closed, linked and
// announced; the meter's bytes put on it and the program's bytes taken
// from it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/hid_cable_side.h"

namespace emulator {

struct Options;

struct Line {
  std::string path;  // the terminal's slave side, or the stand-in's socket
  // A pseudo-terminal: its master side.
  int master = -1;
  // A cable's stand-in: the socket it listens on, the program's connection,
  // the feature reports received on it, and whether they have set the cable
  // up for the meter's line. The Victor cable gathers a frame's bytes into
  // one report.
  std::optional<meter::Cable> cable;
  bool usbtmc = false;  // a USBTMC instrument's stand-in
  int tcpPort = -1;     // a meter on the LAN: the port of 127.0.0.1 it listens on
  int listener = -1;
  int client = -1;
  std::vector<meter::Report> features;
  bool setUp = false;
  std::string gathered;  // what the Victor cable or the BU-86X holds of its next report
  // The meter's bytes of this pass, for the cable's input reports.
  std::string outgoing;
};

// A meter on the LAN: listening on `port` of 127.0.0.1 (0: a free one),
// its path tcp://127.0.0.1:PORT.
Line OpenTcpLine(int port);
// What the program sent on the connection since the last look; a new
// connection is taken when there is none.
std::string ServeTcpLine(Line& line);

// A new pseudo-terminal, raw from the start; its slave side is the path.
Line OpenTerminal();
// The cable plugged in: a listening socket at `path`. A socket left there
// by an earlier run is replaced; anything else at the path is not touched.
Line OpenStandIn(meter::Cable cable, const std::string& path);
// The instrument plugged in: the same for a USBTMC stand-in.
Line OpenUsbtmcStandIn(const std::string& path);
void CloseLine(Line& line);

// The --link to the line's path: made anew, or taken away with the line.
void UpdateLink(const Options& o, const Line& line);
void RemoveLink(const Options& o, const Line& line);
// The line's path as a line on stdout.
void Announce(const Line& line);

// True while a program holds the slave side open, or is connected to the
// cable and has set it up for the meter's line.
bool Listening(const Line& line);
// One message to the connected program: a letter and a report.
void SendMessage(Line& line, char letter, const meter::Report& report);
// One byte of the meter's on the line; lost when nobody listens.
void SendByte(Line& line, std::uint8_t byte);
// The bytes of this pass in the cable's input reports.
void FlushLine(Line& line);
// A new frame begins on the meter's line.
void FrameBegins(Line& line);
// What the program sent on the cable since the last look, once the cable
// is set up for `meterLine`; a new connection is told who the cable is.
std::string ServeStandIn(Line& line, const meter::MeterLine& meterLine, const std::string& serial);
// The USB ids a USBTMC stand-in says are its instrument's: the test id of
// pid.codes, which no real instrument has.
inline constexpr char kUsbtmcStandInIds[] = "1209:0001";
// What the program sent to the USBTMC stand-in since the last look, its
// messages one after the other; a new connection is told who the
// instrument is.
std::string ServeUsbtmcStandIn(Line& line, const std::string& serial);
// The descriptor to wait on: the terminal, or the stand-in's connection or
// listening socket.
int WaitDescriptor(const Line& line);

}  // namespace emulator
