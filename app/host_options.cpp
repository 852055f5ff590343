#include <getopt.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "flow/program_flow.h"
#include "flow/run.h"
#include "app/given_options.h"
#include "app/host_options.h"
#include "setup/answer_checks.h"
#include "app/recording_again.h"
#include "linux/mqtt_publisher.h"
#include "linux/port_discovery.h"
#include "linux/serial_choice.h"
#include "linux/tcp_serial.h"
#include "linux/whole_file.h"
#include "linux/working_directory.h"
#include "pc/side_channel.h"
#include "pc/serial.h"
#include "hosts/headless/headless_host.h"
#include "hosts/terminal/terminal_graphics.h"
#include "hosts/terminal/terminal_host.h"
#include "hosts/window/window_host.h"
#include "text/number_input.h"

namespace {

constexpr char kHelp[] =
    "Qelvo " QELVO_VERSION " - graphical data logger for digital multimeters\n"
    "\n"
    "usage: qelvo [--display auto|terminal|window|none]\n"
    "             [--graphics auto|sixel|kitty|braille|halfblock]\n"
    "             [--com1 PATH] ... [--com4 PATH] [--directory DIR]\n"
    "             [--publish URL [--publish-id NAME] [--publish-auth FILE] [--publish-optional]\n"
    "             [--publish-discovery[=PREFIX]]]\n"
    "             [--run-time MIN] [--y-min V] [--y-max V] [--interval SEC]\n"
    "             [--time-base run|clock] [--title TEXT] [--meter KEY|NAME] [--port N]\n"
    "             [--start] [--keep] [--again] [--settings FILE] [--save-settings FILE]\n"
    "       qelvo --show FILE.txt [--png OUT.png] [--y-min Y] [--y-max Y]\n"
    "             [--display auto|terminal|window] [--graphics ...]\n"
    "       qelvo --export csv|json FILE.txt\n"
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
    "  --run-time MIN, --y-min V, --y-max V, --interval SEC (empty: automatic),\n"
    "  --time-base run|clock, --title TEXT\n"
    "                                   answer the recording parameters beforehand\n"
    "  --meter KEY|NAME                 the meter menu's key or the meter's name:\n"
    "                                   metex600, metex1200, metex9600, vc820, fs9922,\n"
    "                                   es51922, ut71x, ut61eplus, vc830, scpi, owon,\n"
    "                                   fluke18x, fluke28x, bm86x, u12xx, simulation\n"
    "  --port N                         the port menu's key, 1 to 4\n"
    "  --start                          start the recording without Enter\n"
    "  --keep                           keep the files at the end (answer n)\n"
    "  --again                          record again after each recording, each in\n"
    "                                   a file of its own, until ended (e, SIGTERM)\n"
    "  --settings FILE                  the same answers as KEY = VALUE lines\n"
    "                                   (run-time = 60); the command line wins\n"
    "  --save-settings FILE             write this run's answers as such a file\n"
    "                                   when the recording starts\n"
    "  --show FILE.txt                  show the graph of the recording in FILE.txt\n"
    "                                   again, until e is pressed\n"
    "  --png OUT.png                    with --show: write its picture to OUT.png\n"
    "                                   instead, without a screen\n"
    "  --y-min Y, --y-max Y             with --show: the Y range (default: the\n"
    "                                   lowest and highest value recorded)\n"
    "  --export csv|json FILE.txt       write the recording in FILE.txt to standard\n"
    "                                   output as CSV or JSON lines (UTF-8), one\n"
    "                                   row a sample, instead of a run\n"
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
  kExportOption,
  kShowOption,
  kPngOption,
  kComOption = 300,
  // The answers given beforehand: kAnswerOption + their index in
  // kAnswerOptions (app/given_options.h), and the settings files.
  kAnswerOption = 400,
  kSettingsOption = 450,
  kSaveSettingsOption,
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
    {"export", required_argument, nullptr, kExportOption},
    {"show", required_argument, nullptr, kShowOption},
    {"png", required_argument, nullptr, kPngOption},
    {"com1", required_argument, nullptr, kComOption + 1},
    {"com2", required_argument, nullptr, kComOption + 2},
    {"com3", required_argument, nullptr, kComOption + 3},
    {"com4", required_argument, nullptr, kComOption + 4},
    // The answers given beforehand, in the order the questions come.
    {"run-time", required_argument, nullptr, kAnswerOption + 0},
    {"y-min", required_argument, nullptr, kAnswerOption + 1},
    {"y-max", required_argument, nullptr, kAnswerOption + 2},
    {"interval", required_argument, nullptr, kAnswerOption + 3},
    {"time-base", required_argument, nullptr, kAnswerOption + 4},
    {"title", required_argument, nullptr, kAnswerOption + 5},
    {"meter", required_argument, nullptr, kAnswerOption + 6},
    {"port", required_argument, nullptr, kAnswerOption + 7},
    {"start", no_argument, nullptr, kAnswerOption + 8},
    {"keep", no_argument, nullptr, kAnswerOption + 9},
    {"again", no_argument, nullptr, kAnswerOption + 10},
    {"settings", required_argument, nullptr, kSettingsOption},
    {"save-settings", required_argument, nullptr, kSaveSettingsOption},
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
std::string BadValue(int longIndex, std::string_view value) {
  const std::string option = std::string("--") + kLongOptions[longIndex].name;
  if (value.empty()) return "empty value for " + option;
  return "bad value for " + option + ": " + std::string(value);
}

// The end of a command line that went well: -1 to go on, or 2 for an
// option that lacks another.
int FinishedOptions(const HostOptions& options) {
  if (!options.exportFormat.empty() && options.exportFile.empty())
    return Refuse("--export " + options.exportFormat + " needs a data file: --export csv|json FILE.txt");
  if (!options.exportFormat.empty() && !options.showFile.empty()) return Refuse("--export and --show exclude each other");
  if (options.showFile.empty()) {
    if (!options.pngFile.empty()) return Refuse("--png needs --show FILE.txt");
  } else {
    // --show takes the Y range as plain numbers only.
    if (options.answers.yMin && !options.yMin) return Refuse("bad value for --y-min: " + *options.answers.yMin);
    if (options.answers.yMax && !options.yMax) return Refuse("bad value for --y-max: " + *options.answers.yMax);
    if (options.yMin && options.yMax && *options.yMax <= *options.yMin) return Refuse("--y-max must be above --y-min");
  }
  return -1;
}

// The Y bounds, as the parameter dialog takes them (setup/answer_checks.h):
// a number, finite, at most kMaxYMin for the minimum and kMaxYMax for the
// maximum.
bool YValue(std::string_view word, float highest, float& y) {
  std::size_t i = word.substr(0, 1) == "-" || word.substr(0, 1) == "+" ? 1 : 0;
  std::size_t digits = 0;
  for (; i < word.size() && word[i] >= '0' && word[i] <= '9'; ++i) ++digits;
  if (i < word.size() && word[i] == '.')
    for (++i; i < word.size() && word[i] >= '0' && word[i] <= '9'; ++i) ++digits;
  if (digits == 0 || i != word.size()) return false;
  bool overflow = false;
  y = static_cast<float>(TextToNumber(std::string(word), &overflow));
  return !overflow && std::isfinite(y) && y <= highest;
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

// The directory a file of that path goes into.
std::string DirectoryOf(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? std::string(".") : slash == 0 ? std::string("/") : path.substr(0, slash);
}

// The program on a started host; the host gives back what it took before
// anything more is said. With --save-settings the answers are written when
// the recording starts; a failure is said once the screen is given back.
int RunOn(Host& host, MqttPublisher* publisher, const HostOptions& options, SideChannel* journal = nullptr) {
  SetHost(&host);
  BothSideChannels both(publisher, journal);
  SetSideChannel(journal != nullptr ? static_cast<SideChannel*>(&both) : publisher);
  Run run;
  std::string saveFailure;
  std::function<void(const GivenAnswers&)> save;
  if (!options.saveSettingsFile.empty())
    save = [&options, &saveFailure](const GivenAnswers& answered) {
      // The chosen port's device too, where an option named it.
      std::string text = AnswersFileText(answered);
      if (answered.port && !options.comPaths[static_cast<std::size_t>(*answered.port)].empty())
        text += "com" + std::to_string(*answered.port) + " = " +
                options.comPaths[static_cast<std::size_t>(*answered.port)] + "\n";
      if (std::string why; !WriteWholeFile(options.saveSettingsFile, text, why)) saveFailure = why;
    };
  const int code = RunProgram(run, options.answers, save);
  host.Shutdown();
  SetSideChannel(nullptr);
  if (!saveFailure.empty())
    Say(2, ("qelvo: --save-settings " + options.saveSettingsFile + ": " + saveFailure + "\n").c_str());
  ReportLostLogLines(run.traps.logLosses);
  ReportUnpublished(publisher);
  SetPortScan(nullptr);
  SetHost(nullptr);
  return code;
}

// Takes the value of the option at `longIndex` (code `code`) into
// `options`: "" when it is taken, else why not. `hasValue`: a value came
// with it; `fromFile`: from a line of a settings file.
std::string TakeOption(int code, int longIndex, std::string_view value, bool hasValue, bool fromFile,
                       HostOptions& options) {
  switch (code) {
    case kDisplayOption:
      if (!Lookup(kDisplays, value, options.display)) return BadValue(longIndex, value);
      return "";
    case kGraphicsOption:
      if (!Lookup(kGraphicsRequests, value, options.graphics)) return BadValue(longIndex, value);
      return "";
    case kPublishOption:
    case kPublishIdOption:
    case kPublishAuthOption:
    case kDirectoryOption: {
      if (value.empty()) return BadValue(longIndex, value);
      std::string& field = code == kPublishOption     ? options.publishUrl
                           : code == kPublishIdOption ? options.publishId
                           : code == kDirectoryOption ? options.directory
                                                      : options.publishAuthFile;
      field = value;
      return "";
    }
    case kPublishOptionalOption:
      options.publishOptional = true;
      return "";
    case kPublishDiscoveryOption:
      // Only "=PREFIX" gives it a prefix: the next word stays a word of its own.
      if (hasValue && (value.empty() || value.find_first_of("+#") != std::string_view::npos))
        return BadValue(longIndex, value);
      options.publishDiscovery = hasValue ? std::string(value) : std::string("homeassistant");
      while (options.publishDiscovery.size() > 1 && options.publishDiscovery.back() == '/')
        options.publishDiscovery.pop_back();
      return "";
    case kExportOption:
      if (value != "csv" && value != "json") return BadValue(longIndex, value);
      options.exportFormat = value;
      return "";
    case kShowOption:
    case kPngOption:
      if (value.empty()) return BadValue(longIndex, value);
      (code == kShowOption ? options.showFile : options.pngFile) = value;
      return "";
    case kSettingsOption:
    case kSaveSettingsOption:
      if (value.empty()) return BadValue(longIndex, value);
      (code == kSettingsOption ? options.settingsFile : options.saveSettingsFile) = value;
      return "";
    default:
      if (code == kAnswerOption + 1 || code == kAnswerOption + 2) {
        // The Y range of --show too, where the value is a plain number.
        float y = 0;
        const bool minimum = code == kAnswerOption + 1;
        (minimum ? options.yMin : options.yMax) =
            YValue(value, minimum ? kMaxYMin : kMaxYMax, y) ? std::optional<float>(y) : std::nullopt;
      }
      if (code >= kAnswerOption && code < kSettingsOption)
        return TakeAnswerOption(kLongOptions[longIndex].name, value, fromFile, options.answers);
      // --com1 … --com4
      if (value.empty()) return BadValue(longIndex, value);
      options.comPaths[static_cast<std::size_t>(code - kComOption)] = value;
      return "";
  }
}

// The keys of a settings file: the answers, and what names the meter's
// line and where its samples go.
constexpr std::string_view kSettingsKeys[] = {
    "run-time", "y-min", "y-max", "interval", "time-base", "title", "meter", "port", "start", "keep", "again",
    "com1", "com2", "com3", "com4", "publish", "publish-id", "directory",
};

std::string Trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return "";
  return std::string(text.substr(first, text.find_last_not_of(" \t\r") - first + 1));
}

// Reads the KEY = VALUE lines of a settings file into `options`; "" when
// it is read, else why not, named by the file (as given) and the line.
// `lines` learns where each answer option stood.
std::string ReadSettingsFile(const std::string& path, HostOptions& options, std::map<std::string, std::string>& lines) {
  std::ifstream file(path);
  if (!file) return "--settings " + path + ": cannot read it: " + std::generic_category().message(errno);
  std::string text;
  for (int number = 1; std::getline(file, text); ++number) {
    const std::string place = path + ":" + std::to_string(number) + ": ";
    const std::string line = Trimmed(text);
    if (line.empty() || line[0] == '#') continue;
    const auto equals = line.find('=');
    if (equals == std::string::npos) return place + "no \"KEY = VALUE\": " + line;
    const std::string key = Trimmed(std::string_view(line).substr(0, equals));
    const std::string value = Trimmed(std::string_view(line).substr(equals + 1));
    if (std::find(std::begin(kSettingsKeys), std::end(kSettingsKeys), key) == std::end(kSettingsKeys))
      return place + "unknown key \"" + key + "\"";
    const int longIndex = NamedOption("--" + key);
    if (const std::string why = TakeOption(kLongOptions[longIndex].val, longIndex, value, true, true, options);
        !why.empty())
      return place + why;
    lines[key] = place;
  }
  if (file.bad()) return "--settings " + path + ": cannot read it: " + std::generic_category().message(errno);
  return "";
}

// What the settings file gives that the command line does not.
void TakeUnsetOptions(const HostOptions& file, HostOptions& options, std::map<std::string, std::string>& lines) {
  const auto take = [&lines](const auto& from, auto& to, const char* key) {
    if (!to && from) to = from;
    else lines.erase(key);
  };
  GivenAnswers& answers = options.answers;
  take(file.answers.runTime, answers.runTime, "run-time");
  if (!answers.yMin) options.yMin = file.yMin;
  if (!answers.yMax) options.yMax = file.yMax;
  take(file.answers.yMin, answers.yMin, "y-min");
  take(file.answers.yMax, answers.yMax, "y-max");
  take(file.answers.interval, answers.interval, "interval");
  take(file.answers.timeBase, answers.timeBase, "time-base");
  take(file.answers.title, answers.title, "title");
  take(file.answers.meter, answers.meter, "meter");
  take(file.answers.port, answers.port, "port");
  answers.start = answers.start || file.answers.start;
  answers.keep = answers.keep || file.answers.keep;
  answers.again = answers.again || file.answers.again;
  for (std::size_t slot = 1; slot <= 4; ++slot)
    if (options.comPaths[slot].empty()) options.comPaths[slot] = file.comPaths[slot];
  for (auto [from, to] : {std::pair{&file.publishUrl, &options.publishUrl}, {&file.publishId, &options.publishId},
                          {&file.directory, &options.directory}})
    if (to->empty()) *to = *from;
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
      if (at >= argc) break;
      // The data file of --export is the one word that is no option.
      if (!options.exportFormat.empty() && options.exportFile.empty() && std::string_view(argv[at]) != "--") {
        options.exportFile = argv[at];
        optind = at + 1;
        continue;
      }
      return Refuse("not an option: " + std::string(argv[at]));  // "--" too
    }
    if (code == '?' || code == ':' || !ExactlyNamed(argv[at], longIndex)) return RefuseOption(code, argv[at]);
    if (code == kHelpOption) return SayOrFail(kHelp, "help");
    if (code == kVersionOption) return SayOrFail("qelvo " QELVO_VERSION "\n", "version");
    const std::string_view value = optarg != nullptr ? optarg : "";
    if (const std::string why = TakeOption(code, longIndex, value, optarg != nullptr, false, options); !why.empty())
      return Refuse(why);
  }
  // The settings file gives what the command line does not.
  std::map<std::string, std::string> lines;  // an answer option's place in the file, "FILE:N: "
  if (!options.settingsFile.empty()) {
    HostOptions given;
    if (const std::string why = ReadSettingsFile(options.settingsFile, given, lines); !why.empty()) {
      Say(2, ("qelvo: " + why + "\n").c_str());
      return 2;
    }
    TakeUnsetOptions(given, options, lines);
  }
  if (const int code = FinishedOptions(options); code >= 0) return code;
  std::string option;
  if (const std::string why = CrossCheckAnswers(options.answers, option); !why.empty()) {
    Say(2, ("qelvo: " + lines[option] + why + "\n").c_str());
    return 2;
  }
  return -1;
}

int RunQelvo(int argc, char** argv) {
  HostOptions options;
  std::unique_ptr<MqttPublisher> publisher;
  int code = ParseHostOptions(argc, argv, options);
  if (code >= 0) return code;
  if (!options.exportFormat.empty())
    return ExportRecording(options.exportFile, options.exportFormat == "csv" ? ExportFormat::Csv : ExportFormat::JsonLines);
  const ShowRequest show{options.showFile, options.pngFile, options.yMin, options.yMax};
  if (!show.file.empty() && !show.picture.empty()) return WriteShownPicture(show);
  if (!show.file.empty() && options.display == HostOptions::Display::None) {
    Say(2, "qelvo: --show with --display none shows nothing: write the picture with --png OUT.png\n");
    return 2;
  }
  // Without a screen nobody answers: every question needs its answer now.
  if (show.file.empty() && options.display == HostOptions::Display::None) {
    if (const std::string_view missing = MissingAnswers(options.answers); !missing.empty()) {
      Say(2, ("qelvo: --display none asks no question: " + std::string(missing) +
              " is not given (as an option or in a --settings file)\n")
                 .c_str());
      return 2;
    }
  }
  DataFileContents shown;
  float yMin = 0, yMax = 0;
  if (!show.file.empty()) {
    std::string refusal;
    if (!PrepareShow(show, shown, yMin, yMax, refusal)) {
      Say(2, (refusal + "\n").c_str());
      return 2;
    }
  }
  // The program on the host chosen below, or the recording shown there.
  auto runOn = [&](Host& host) {
    return show.file.empty() ? RunOn(host, publisher.get(), options) : ShowOn(host, shown, yMin, yMax);
  };
  if (!options.directory.empty()) {
    // The files go into the directory asked for, made and entered before
    // anything is written; the paths of the other options keep naming what
    // they named where the program was started.
    for (std::string& path : options.comPaths)
      if (!IsTcpUrl(path)) path = AbsolutePath(path);
    options.publishAuthFile = AbsolutePath(options.publishAuthFile);
    if (!options.saveSettingsFile.empty()) options.saveSettingsFile = AbsolutePath(options.saveSettingsFile);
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
  // A settings file that could not be written when the recording starts
  // is said now, while nothing has been asked.
  if (show.file.empty() && !options.saveSettingsFile.empty() && ::access(DirectoryOf(options.saveSettingsFile).c_str(), W_OK | X_OK) != 0) {
    Say(2, ("qelvo: --save-settings " + options.saveSettingsFile + ": cannot write into " +
            DirectoryOf(options.saveSettingsFile) + ": " + std::generic_category().message(errno) + "\n")
               .c_str());
    return 2;
  }
  if (show.file.empty() && !StartPublishing(options, publisher)) return 2;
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
  if (show.file.empty()) {
    const std::vector<DiscoveredPort> found = finder.Scan();
    // A given port that is not there now: the port menu would not take it
    // (the simulation asks for no port).
    const bool simulation = options.answers.meter == Text(1, MeterKey(MeterType::Simulation));
    if (const auto& port = options.answers.port;
        port && !simulation && std::none_of(found.begin(), found.end(), [&](const DiscoveredPort& p) { return p.slot == *port; })) {
      std::string there;
      for (const DiscoveredPort& p : found) there += (there.empty() ? "COM" : ", COM") + std::to_string(p.slot);
      Say(2, ("qelvo: --port " + std::to_string(*port) + ": there is no COM" + std::to_string(*port) + " here (" +
              (there.empty() ? std::string("no serial ports") : "the ports: " + there) + ")\n")
                 .c_str());
      return 2;
    }
    SetPortScan([&finder] { finder.Scan(); });
  }
  if (options.display == HostOptions::Display::None) {
    HeadlessHost host;
    JournalLines journal;
    return RunOn(host, publisher.get(), options, &journal);
  }
  if (window) {
    WindowHost host;
    if (host.Start(whyNoWindow)) {
      return runOn(host);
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
  return runOn(host);
}
