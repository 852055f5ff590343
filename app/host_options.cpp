#include <getopt.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "flow/program_flow.h"
#include "flow/run.h"
#include "app/host_options.h"
#include "linux/mqtt_publisher.h"
#include "linux/port_discovery.h"
#include "linux/serial_choice.h"
#include "linux/tcp_serial.h"
#include "linux/working_directory.h"
#include "pc/side_channel.h"
#include "pc/serial.h"
#include "hosts/headless/headless_host.h"
#include "hosts/terminal/terminal_graphics.h"
#include "hosts/terminal/terminal_host.h"
#include "hosts/window/window_host.h"

namespace {

constexpr char kHelp[] =
    "Qelvo " QELVO_VERSION " - graphical data logger for digital multimeters\n"
    "\n"
    "usage: qelvo [--display auto|terminal|window|none]\n"
    "             [--graphics auto|sixel|kitty|braille|halfblock]\n"
    "             [--com1 PATH] ... [--com4 PATH] [--directory DIR]\n"
    "             [--publish URL [--publish-id NAME] [--publish-auth FILE] [--publish-optional]\n"
    "             [--publish-discovery[=PREFIX]]]\n"
    "\n"
    "  --display auto|terminal|window|none\n"
    "                                   where to show the screen (default auto: a\n"
    "                                   window when a display is reachable); none:\n"
    "                                   no screen, every answer given beforehand,\n"
    "                                   a line for each step on standard output,\n"
    "                                   SIGTERM ends the recording\n"
    "  --graphics auto|sixel|kitty|braille|halfblock\n"
    "                                   how a terminal shows the graph (default auto:\n"
    "                                   pixels where it can, braille elsewhere, half\n"
    "                                   blocks on the Linux console)\n"
    "  --com1 PATH ... --com4 PATH      put a serial device (or a meter's\n"
    "                                   pseudo-terminal), a USB-HID meter cable\n"
    "                                   or a USBTMC instrument (/dev/hidrawN,\n"
    "                                   /dev/usbtmcN, or a stand-in's socket)\n"
    "                                   into a COM slot, or a meter on the LAN\n"
    "                                   as tcp://HOST[:PORT] (default port 5025)\n"
    "  --directory DIR                  make DIR when missing and write the files\n"
    "                                   there (~/ stands for the home directory)\n"
    "  --publish URL                    also publish every sample to an MQTT broker:\n"
    "                                   mqtt://host[:port]/prefix or mqtts://...\n"
    "  --publish-id NAME                the source part of its topics (default: this\n"
    "                                   machine and the meter's slot, host-com2, host-sim)\n"
    "  --publish-auth FILE              the broker login (user, password lines)\n"
    "  --publish-optional               go on when the broker cannot be reached\n"
    "  --publish-discovery[=PREFIX]     announce the meter to Home Assistant (MQTT\n"
    "                                   discovery under PREFIX, default homeassistant)\n"
    "  --help                           show this help\n"
    "  --version                        show the version\n"
    "\n"
    "Keys: the digits and letters each screen shows; z goes back, e (or ESC in the\n"
    "menus) ends. Without a meter, choose the simulation in the meter menu (Enter).\n"
    "\n"
    "Files, in the current directory (or DIR): MMDDhhmm.txt (the measurement series),\n"
    "MMDDhhmm.png (the picture of the final graph), fehler.txt (the error log).\n"
    "\n"
    "See man qelvo.\n";

// Writes all of the text; false, with errno telling why, when it could
// not (a full disk, a closed pipe with SIGPIPE ignored).
bool Say(int fd, const char* text) {
  std::size_t length = std::strlen(text);
  while (length > 0) {
    const ssize_t n = ::write(fd, text, length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return false;
    }
    text += n;
    length -= static_cast<std::size_t>(n);
  }
  return true;
}

// --help and --version: the text on standard output, status 0, or status
// 1 and why on standard error when it could not all be written.
int SayOrFail(const char* text, const char* what) {
  if (Say(1, text)) return 0;
  const std::string why = std::generic_category().message(errno);
  Say(2, ("qelvo: cannot write the " + std::string(what) + ": " + why + "\n").c_str());
  return 1;
}

// The options, each by its whole name only. --help and --version take a
// value with "=" and pay it no heed; the others that take one take it as
// the next word or after "=". The COM slots are told apart by their
// number: kComOption + 1 to + 4.
enum OptionCode : int {
  kHelpOption = 'h',
  kVersionOption = 256,
  kDisplayOption,
  kGraphicsOption,
  kPublishOption,
  kPublishIdOption,
  kPublishAuthOption,
  kPublishOptionalOption,
  kDirectoryOption,
  kPublishDiscoveryOption,
  kComOption = 300,
};
const option kLongOptions[] = {
    {"help", optional_argument, nullptr, kHelpOption},
    {"version", optional_argument, nullptr, kVersionOption},
    {"display", required_argument, nullptr, kDisplayOption},
    {"graphics", required_argument, nullptr, kGraphicsOption},
    {"publish", required_argument, nullptr, kPublishOption},
    {"publish-id", required_argument, nullptr, kPublishIdOption},
    {"publish-auth", required_argument, nullptr, kPublishAuthOption},
    {"publish-optional", no_argument, nullptr, kPublishOptionalOption},
    {"directory", required_argument, nullptr, kDirectoryOption},
    {"publish-discovery", optional_argument, nullptr, kPublishDiscoveryOption},
    {"com1", required_argument, nullptr, kComOption + 1},
    {"com2", required_argument, nullptr, kComOption + 2},
    {"com3", required_argument, nullptr, kComOption + 3},
    {"com4", required_argument, nullptr, kComOption + 4},
    {nullptr, 0, nullptr, 0},
};
// -h; "+": the options end at the first word that is none (never
// reordered), ":": a missing value is told apart and said by nobody.
constexpr char kShortOptions[] = "+:h";

constexpr std::pair<std::string_view, HostOptions::Display> kDisplays[] = {
    {"auto", HostOptions::Display::Auto},
    {"terminal", HostOptions::Display::Terminal},
    {"window", HostOptions::Display::Window},
    {"none", HostOptions::Display::None},
};
constexpr std::pair<std::string_view, GraphicsRequest> kGraphicsRequests[] = {
    {"auto", GraphicsRequest::Auto},
    {"sixel", GraphicsRequest::Sixel},
    {"kitty", GraphicsRequest::Kitty},
    {"braille", GraphicsRequest::Braille},
    {"halfblock", GraphicsRequest::Halfblock},
};

template <typename Value, std::size_t kCount>
bool Lookup(const std::pair<std::string_view, Value> (&table)[kCount], std::string_view name, Value& value) {
  for (const auto& [known, meant] : table) {
    if (name != known) continue;
    value = meant;
    return true;
  }
  return false;
}

// Whether the word getopt_long took an option from names it in full:
// getopt_long also takes an abbreviation ("--disp") and the first letter
// of a cluster of short options ("-hx"), which are no options here.
bool ExactlyNamed(std::string_view word, int longIndex) {
  if (longIndex < 0) return word == "-h";
  const std::string_view name = kLongOptions[longIndex].name;
  if (word.substr(0, 2) != "--" || word.substr(2, name.size()) != name) return false;
  const std::string_view rest = word.substr(2 + name.size());
  return rest.empty() || rest[0] == '=';
}

// The option a word names in full ("--name" or "--name=value"), or -1.
int NamedOption(std::string_view word) {
  if (word.substr(0, 2) != "--") return -1;
  const std::string_view name = word.substr(2, word.find('=') == std::string_view::npos ? word.npos : word.find('=') - 2);
  for (int index = 0; kLongOptions[index].name != nullptr; ++index)
    if (name == kLongOptions[index].name) return index;
  return -1;
}

// A refused command line: one line that says what is wrong with which
// word, then where the options are told; status 2.
int Refuse(const std::string& why) {
  Say(2, ("qelvo: " + why + "\nTry 'qelvo --help'.\n").c_str());
  return 2;
}

// The word getopt_long refused: an option it does not know (or knows only
// by an abbreviation), one without its value, or one with a value it does
// not take.
int RefuseOption(int code, std::string_view word) {
  const int named = NamedOption(word);
  if (code == ':') return Refuse("missing value for " + std::string(word));
  if (named >= 0 && kLongOptions[named].has_arg == no_argument)
    return Refuse("--" + std::string(kLongOptions[named].name) + " takes no value: " + std::string(word));
  return Refuse("unknown option: " + std::string(word));
}

// A value an option does not take, named with the option.
int RefuseValue(int longIndex, std::string_view value) {
  const std::string option = std::string("--") + kLongOptions[longIndex].name;
  if (value.empty()) return Refuse("empty value for " + option);
  return Refuse("bad value for " + option + ": " + std::string(value));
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

// The first part of the meter's place in the topics when --publish-id does
// not name it: this machine's name without its domain ("labpc"); the
// publisher adds the slot the meter is chosen in.
std::string MachineName() {
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') std::strcpy(name, "qelvo");
  std::string machine(name);
  machine = machine.substr(0, machine.find('.'));
  for (char& c : machine)
    if (c == '/' || c == '+' || c == '#') c = '_';
  return machine;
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
  publish.source = options.publishId;
  publish.machine = MachineName();
  publish.authFile = options.publishAuthFile;
  publish.optional = options.publishOptional;
  publish.discoveryPrefix = options.publishDiscovery;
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
int RunOn(Host& host, MqttPublisher* publisher, SideChannel* journal = nullptr) {
  SetHost(&host);
  BothSideChannels both(publisher, journal);
  SetSideChannel(journal != nullptr ? static_cast<SideChannel*>(&both) : publisher);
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
  optind = 0;  // from the first word again, whatever was parsed before
  opterr = 0;  // the refusals below are the only words said
  for (;;) {
    // The word getopt_long reads next: a refused option is named by it.
    const int at = std::max(optind, 1);
    int longIndex = -1;
    const int code = ::getopt_long(argc, argv, kShortOptions, kLongOptions, &longIndex);
    if (code == -1) {
      if (at >= argc) return -1;
      return Refuse("not an option: " + std::string(argv[at]));  // "--" too
    }
    if (code == '?' || code == ':' || !ExactlyNamed(argv[at], longIndex)) return RefuseOption(code, argv[at]);
    const std::string_view value = optarg != nullptr ? optarg : "";
    switch (code) {
      case kHelpOption:
        return SayOrFail(kHelp, "help");
      case kVersionOption:
        return SayOrFail("qelvo " QELVO_VERSION "\n", "version");
      case kDisplayOption:
        if (!Lookup(kDisplays, value, options.display)) return RefuseValue(longIndex, value);
        break;
      case kGraphicsOption:
        if (!Lookup(kGraphicsRequests, value, options.graphics)) return RefuseValue(longIndex, value);
        break;
      case kPublishOption:
      case kPublishIdOption:
      case kPublishAuthOption:
      case kDirectoryOption: {
        if (value.empty()) return RefuseValue(longIndex, value);
        std::string& field = code == kPublishOption     ? options.publishUrl
                             : code == kPublishIdOption ? options.publishId
                             : code == kDirectoryOption ? options.directory
                                                        : options.publishAuthFile;
        field = value;
        break;
      }
      case kPublishOptionalOption:
        options.publishOptional = true;
        break;
      case kPublishDiscoveryOption:
        // Only "=PREFIX" gives it a prefix: the next word stays a word of its own.
        if (optarg != nullptr && (value.empty() || value.find_first_of("+#") != std::string_view::npos))
          return RefuseValue(longIndex, value);
        options.publishDiscovery = optarg != nullptr ? std::string(value) : std::string("homeassistant");
        while (options.publishDiscovery.size() > 1 && options.publishDiscovery.back() == '/')
          options.publishDiscovery.pop_back();
        break;
      default:  // --com1 … --com4
        if (value.empty()) return RefuseValue(longIndex, value);
        options.comPaths[static_cast<std::size_t>(code - kComOption)] = value;
        break;
    }
  }
}

int RunQelvo(int argc, char** argv) {
  HostOptions options;
  int code = ParseHostOptions(argc, argv, options);
  if (code >= 0) return code;
  if (!options.directory.empty()) {
    // The files go into the directory asked for, made and entered before
    // anything is written; the paths of the other options keep naming what
    // they named where the program was started.
    for (std::string& path : options.comPaths)
      if (!IsTcpUrl(path)) path = AbsolutePath(path);
    options.publishAuthFile = AbsolutePath(options.publishAuthFile);
    std::string why;
    const std::string path = DirectoryPath(options.directory, why);
    if (path.empty() || !EnterDirectory(path, why)) {
      Say(2, ("qelvo: --directory " + options.directory + ": " + why + "\n").c_str());
      return 2;
    }
  }
  // A mistyped device, or one that is no meter's line (a file, /dev/null,
  // a shell's terminal, Qelvo's own), is said now, not after it was chosen
  // in the menu and written to.
  if (const std::string refused = RefusedComPaths(options.comPaths); !refused.empty()) {
    Say(2, refused.c_str());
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
  if (options.display == HostOptions::Display::None) {
    HeadlessHost host;
    JournalLines journal;
    return RunOn(host, publisher.get(), &journal);
  }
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
  host.SetGraphics(options.graphics);
  if (!host.Start()) {
    Say(2, host.Refusal().c_str());
    return 2;
  }
  return RunOn(host, publisher.get());
}
