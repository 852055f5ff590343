#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "flow/program_flow.h"
#include "flow/traps.h"
#include "app/host_options.h"
#include "linux/port_discovery.h"
#include "pc/serial.h"
#include "hosts/terminal/terminal_host.h"
#include "hosts/window/window_host.h"

namespace {

constexpr char kUsage[] =
    "usage: qelvo [--display auto|terminal|window] [--com1 PATH] [--com2 PATH] [--com3 PATH] [--com4 PATH]\n";

constexpr char kHelp[] =
    "Qelvo " QELVO_VERSION " - graphical data logger for digital multimeters\n"
    "\n"
    "  --display auto|terminal|window  where to show the screen (default auto)\n"
    "  --com1 PATH ... --com4 PATH     put a serial device (or pseudo-terminal) into a COM slot\n"
    "  --help                          show this help\n"
    "  --version                       show the version\n"
    "\n"
    "Without a meter, choose the simulation in the device menu (Enter).\n";

void Say(int fd, const char* text) {
  std::size_t length = std::strlen(text);
  while (length > 0) {
    ssize_t n = ::write(fd, text, length);
    if (n <= 0) return;
    text += n;
    length -= static_cast<std::size_t>(n);
  }
}

// Said once the screen is given back: the error log lines a recording
// could not write.
void ReportLostLogLines() {
  const ErrorLogLosses& losses = LostErrorLogLines();
  if (losses.lines == 0) return;
  const std::string text = "qelvo: " + std::to_string(losses.lines) +
                           (losses.lines == 1 ? " line" : " lines") +
                           " of the error log fehler.txt could not be written: " + losses.why + "\n";
  Say(2, text.c_str());
}

// The program on a started host; the host gives back what it took before
// anything more is said.
int RunOn(Host& host) {
  SetHost(&host);
  const int code = RunProgram();
  host.Shutdown();
  ReportLostLogLines();
  SetPortScan(nullptr);
  SetHost(nullptr);
  return code;
}

}  // namespace

int ParseHostOptions(int argc, char** argv, HostOptions& options) {
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    std::string value;
    bool hasValue = false;
    if (auto eq = arg.find('='); arg.rfind("--", 0) == 0 && eq != std::string::npos) {
      value = arg.substr(eq + 1);
      arg = arg.substr(0, eq);
      hasValue = true;
    }
    auto takeValue = [&]() -> bool {
      if (hasValue) return true;
      if (i + 1 >= argc) return false;
      value = argv[++i];
      return true;
    };
    if (arg == "--help" || arg == "-h") {
      Say(1, kHelp);
      return 0;
    }
    if (arg == "--version") {
      Say(1, "qelvo " QELVO_VERSION "\n");
      return 0;
    }
    if (arg == "--display" && takeValue()) {
      if (value == "auto") {
        options.display = HostOptions::Display::Auto;
        continue;
      }
      if (value == "terminal") {
        options.display = HostOptions::Display::Terminal;
        continue;
      }
      if (value == "window") {
        options.display = HostOptions::Display::Window;
        continue;
      }
    }
    if (arg.size() == 6 && arg.rfind("--com", 0) == 0 && arg[5] >= '1' && arg[5] <= '4' && takeValue() &&
        !value.empty()) {
      options.comPaths[static_cast<std::size_t>(arg[5] - '0')] = value;
      continue;
    }
    Say(2, "qelvo: bad option: ");
    Say(2, argv[i]);
    Say(2, "\n");
    Say(2, kUsage);
    return 2;
  }
  return -1;
}

int RunQelvo(int argc, char** argv) {
  HostOptions options;
  int code = ParseHostOptions(argc, argv, options);
  if (code >= 0) return code;
  // A mistyped device is said now, not after it was chosen in the menu.
  for (int slot = 1; slot <= 4; ++slot) {
    const std::string& path = options.comPaths[static_cast<std::size_t>(slot)];
    if (path.empty() || IsCharacterDevice(path)) continue;
    Say(2, ("qelvo: --com" + std::to_string(slot) + " " + path + ": no such serial device\n").c_str());
    return 2;
  }
  // The window when asked for, or by default when a display server is
  // reachable; the terminal otherwise.
  std::string whyNoWindow;
  bool window = false;
  if (options.display == HostOptions::Display::Window) {
    if (!WindowDisplayAvailable(whyNoWindow)) {
      Say(2, ("qelvo: cannot show the window: " + whyNoWindow + "; use --display terminal\n").c_str());
      return 1;
    }
    window = true;
  } else if (options.display == HostOptions::Display::Auto) {
    window = WindowDisplayAvailable(whyNoWindow);
  }
  PortDiscoveryOptions ports;
  for (int slot = 1; slot <= 4; ++slot) ports.overrides[static_cast<std::size_t>(slot - 1)] = options.comPaths[static_cast<std::size_t>(slot)];
  PortFinder finder(ports);
  finder.Scan();
  SetPortScan([&finder] { finder.Scan(); });
  if (window) {
    WindowHost host;
    if (host.Start(whyNoWindow)) {
      return RunOn(host);
    }
    if (options.display == HostOptions::Display::Window) {
      Say(2, ("qelvo: cannot show the window: " + whyNoWindow + "; use --display terminal\n").c_str());
      return 1;
    }
  }
  // The terminal host takes its keys from standard input: anything but a
  // terminal there would leave the first prompt waiting for ever.
  if (::isatty(0) == 0) {
    Say(2, "qelvo: standard input is not a terminal\n");
    return 2;
  }
  TerminalHost host;
  host.Start();
  return RunOn(host);
}
