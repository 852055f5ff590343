#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "flow/program_flow.h"
#include "flow/run.h"
#include "app/host_options.h"
#include "linux/mqtt_publisher.h"
#include "linux/port_discovery.h"
#include "pc/side_channel.h"
#include "pc/serial.h"
#include "hosts/terminal/terminal_graphics.h"
#include "hosts/terminal/terminal_host.h"
#include "hosts/window/window_host.h"

namespace {

constexpr char kUsage[] =
    "usage: qelvo [--display auto|terminal|window] [--graphics auto|sixel|kitty|braille]\n"
    "             [--com1 PATH] ... [--com4 PATH] [--publish URL [--publish-id NAME]\n"
    "             [--publish-auth FILE] [--publish-optional]]\n";

constexpr char kHelp[] =
    "Qelvo " QELVO_VERSION " - graphical data logger for digital multimeters\n"
    "\n"
    "  --display auto|terminal|window   where to show the screen (default auto: a\n"
    "                                   window when a display is reachable)\n"
    "  --graphics auto|sixel|kitty|braille\n"
    "                                   how a terminal shows the graph (default auto:\n"
    "                                   pixels where it can, braille elsewhere)\n"
    "  --com1 PATH ... --com4 PATH      put a serial device (or pseudo-terminal) into\n"
    "                                   a COM slot\n"
    "  --publish URL                    also publish every sample to an MQTT broker:\n"
    "                                   mqtt://host[:port]/prefix or mqtts://...\n"
    "  --publish-id NAME                the source part of its topics (host-comN)\n"
    "  --publish-auth FILE              the broker login (user, password lines)\n"
    "  --publish-optional               go on when the broker cannot be reached\n"
    "  --help                           show this help\n"
    "  --version                        show the version\n"
    "\n"
    "Keys: the digits and letters each screen shows; z goes back, e (or ESC in the\n"
    "menus) ends. Without a meter, choose the simulation in the meter menu (Enter).\n"
    "\n"
    "Files, in the current directory: MMDDhhmm.txt (the measurement series),\n"
    "MMDDhhmm.png (the picture of the final graph), fehler.txt (the error log).\n"
    "\n"
    "See man qelvo.\n";

// The value of --graphics, for the terminal host.
GraphicsRequest graphicsRequest = GraphicsRequest::Auto;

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
void ReportLostLogLines(const ErrorLogLosses& losses) {
  if (losses.lines == 0) return;
  const std::string text = "qelvo: " + std::to_string(losses.lines) +
                           (losses.lines == 1 ? " line" : " lines") +
                           " of the error log fehler.txt could not be written: " + losses.why + "\n";
  Say(2, text.c_str());
}

// The meter's place in the topics when --publish-id does not name it: this
// machine's name and the COM slot given with --comN ("labpc-com1").
std::string PublishSource(const HostOptions& options) {
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') std::strcpy(name, "qelvo");
  std::string source(name);
  source = source.substr(0, source.find('.'));
  for (char& c : source)
    if (c == '/' || c == '+' || c == '#') c = '_';
  for (int slot = 1; slot <= 4; ++slot)
    if (!options.comPaths[static_cast<std::size_t>(slot)].empty()) return source + "-com" + std::to_string(slot);
  return source;
}

// Connects to the broker before any screen; nothing when no --publish.
// False (said on standard error) when publishing cannot start.
bool StartPublishing(const HostOptions& options, std::unique_ptr<MqttPublisher>& publisher) {
  if (options.publishUrl.empty()) return true;
  // A URL with credentials in it is refused; it is not repeated either.
  const std::string shown =
      options.publishUrl.find('@') == std::string::npos ? options.publishUrl : std::string("URL");
  const std::string said = "qelvo: --publish " + shown + ": ";
  if (options.publishId.find_first_of("/+#") != std::string::npos) {
    Say(2, ("qelvo: --publish-id " + options.publishId + ": may not hold /, + or #\n").c_str());
    return false;
  }
  PublishOptions publish;
  publish.url = options.publishUrl;
  publish.source = options.publishId.empty() ? PublishSource(options) : options.publishId;
  publish.authFile = options.publishAuthFile;
  publish.optional = options.publishOptional;
  std::string why, warning;
  publisher = MqttPublisher::Start(publish, why, warning);
  if (publisher == nullptr) {
    Say(2, (said + why + "\n").c_str());
    return false;
  }
  if (!warning.empty()) Say(2, ("qelvo: warning: --publish " + shown + ": " + warning + "\n").c_str());
  return true;
}

// Said once the screen is given back: what never reached the broker.
void ReportUnpublished(MqttPublisher* publisher) {
  if (publisher == nullptr) return;
  const std::uint64_t lost = publisher->Finish();
  if (lost == 0) return;
  Say(2, ("qelvo: " + std::to_string(lost) + (lost == 1 ? " message" : " messages") +
          " could not be published to the broker\n")
             .c_str());
}

// The program on a started host; the host gives back what it took before
// anything more is said.
int RunOn(Host& host, MqttPublisher* publisher) {
  SetHost(&host);
  SetSideChannel(publisher);
  Run run;
  const int code = RunProgram(run);
  host.Shutdown();
  SetSideChannel(nullptr);
  ReportLostLogLines(run.traps.logLosses);
  ReportUnpublished(publisher);
  SetPortScan(nullptr);
  SetHost(nullptr);
  return code;
}

}  // namespace

int ParseHostOptions(int argc, char** argv, HostOptions& options) {
  graphicsRequest = GraphicsRequest::Auto;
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
    if (arg == "--publish" && takeValue() && !value.empty()) {
      options.publishUrl = value;
      continue;
    }
    if (arg == "--publish-id" && takeValue() && !value.empty()) {
      options.publishId = value;
      continue;
    }
    if (arg == "--publish-auth" && takeValue() && !value.empty()) {
      options.publishAuthFile = value;
      continue;
    }
    if (arg == "--publish-optional" && !hasValue) {
      options.publishOptional = true;
      continue;
    }
    if (arg == "--graphics" && takeValue()) {
      static constexpr std::pair<const char*, GraphicsRequest> kValues[] = {{"auto", GraphicsRequest::Auto},
                                                                             {"sixel", GraphicsRequest::Sixel},
                                                                             {"kitty", GraphicsRequest::Kitty},
                                                                             {"braille", GraphicsRequest::Braille}};
      bool known = false;
      for (const auto& [name, request] : kValues) {
        if (value != name) continue;
        graphicsRequest = request;
        known = true;
      }
      if (known) continue;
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
  std::unique_ptr<MqttPublisher> publisher;
  if (!StartPublishing(options, publisher)) return 2;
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
      return RunOn(host, publisher.get());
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
  host.SetGraphics(graphicsRequest);
  host.Start();
  return RunOn(host, publisher.get());
}
