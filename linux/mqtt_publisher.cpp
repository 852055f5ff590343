#include "linux/mqtt_publisher.h"

#include <arpa/inet.h>
#include <dlfcn.h>
#include <mosquitto.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <thread>

#include "text/format.h"
#include "text/text.h"

// --- libmosquitto, opened at run time -----------------------------------------

namespace {

struct Mosquitto {
  decltype(&mosquitto_lib_init) lib_init = nullptr;
  decltype(&mosquitto_new) create = nullptr;
  decltype(&mosquitto_destroy) destroy = nullptr;
  decltype(&mosquitto_username_pw_set) username_pw_set = nullptr;
  decltype(&mosquitto_will_set) will_set = nullptr;
  decltype(&mosquitto_tls_set) tls_set = nullptr;
  decltype(&mosquitto_tls_opts_set) tls_opts_set = nullptr;
  decltype(&mosquitto_reconnect_delay_set) reconnect_delay_set = nullptr;
  decltype(&mosquitto_connect_async) connect_async = nullptr;
  decltype(&mosquitto_loop_start) loop_start = nullptr;
  decltype(&mosquitto_loop_stop) loop_stop = nullptr;
  decltype(&mosquitto_disconnect) disconnect = nullptr;
  decltype(&mosquitto_publish) publish = nullptr;
  decltype(&mosquitto_connect_callback_set) connect_callback_set = nullptr;
  decltype(&mosquitto_disconnect_callback_set) disconnect_callback_set = nullptr;
  decltype(&mosquitto_publish_callback_set) publish_callback_set = nullptr;
  decltype(&mosquitto_strerror) strerror = nullptr;
  decltype(&mosquitto_connack_string) connack_string = nullptr;
};

template <typename Function>
bool Bind(void* library, const char* name, Function& function) {
  function = reinterpret_cast<Function>(dlsym(library, name));
  return function != nullptr;
}

// The library, loaded once; nothing when it is not installed.
const Mosquitto* LoadMosquitto(std::string& why) {
  static Mosquitto library;
  static std::string failure;
  static bool loaded = [] {
    void* handle = dlopen("libmosquitto.so.1", RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
      failure = "libmosquitto is not installed (Debian package libmosquitto1)";
      return false;
    }
    Mosquitto& m = library;
    const bool all = Bind(handle, "mosquitto_lib_init", m.lib_init) && Bind(handle, "mosquitto_new", m.create) &&
                     Bind(handle, "mosquitto_destroy", m.destroy) &&
                     Bind(handle, "mosquitto_username_pw_set", m.username_pw_set) &&
                     Bind(handle, "mosquitto_will_set", m.will_set) && Bind(handle, "mosquitto_tls_set", m.tls_set) &&
                     Bind(handle, "mosquitto_tls_opts_set", m.tls_opts_set) &&
                     Bind(handle, "mosquitto_reconnect_delay_set", m.reconnect_delay_set) &&
                     Bind(handle, "mosquitto_connect_async", m.connect_async) &&
                     Bind(handle, "mosquitto_loop_start", m.loop_start) &&
                     Bind(handle, "mosquitto_loop_stop", m.loop_stop) &&
                     Bind(handle, "mosquitto_disconnect", m.disconnect) &&
                     Bind(handle, "mosquitto_publish", m.publish) &&
                     Bind(handle, "mosquitto_connect_callback_set", m.connect_callback_set) &&
                     Bind(handle, "mosquitto_disconnect_callback_set", m.disconnect_callback_set) &&
                     Bind(handle, "mosquitto_publish_callback_set", m.publish_callback_set) &&
                     Bind(handle, "mosquitto_strerror", m.strerror) &&
                     Bind(handle, "mosquitto_connack_string", m.connack_string);
    if (!all) {
      failure = "the installed libmosquitto lacks a function Qelvo needs";
      return false;
    }
    m.lib_init();
    return true;
  }();
  if (!loaded) {
    why = failure;
    return nullptr;
  }
  return &library;
}

// --- JSON -----------------------------------------------------------------------

void AppendJsonString(std::string& out, const std::string& utf8) {
  out += '"';
  for (unsigned char c : utf8) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      static const char digits[] = "0123456789abcdef";
      out += "\\u00";
      out += digits[c >> 4];
      out += digits[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  out += '"';
}

// A program text: code page 437, blanks around it trimmed.
void AppendJsonText(std::string& out, const Text& cp437) {
  std::size_t first = cp437.find_first_not_of(' ');
  std::size_t last = cp437.find_last_not_of(' ');
  AppendJsonString(out, first == Text::npos ? std::string() : Utf8Glyphs(cp437.substr(first, last - first + 1)));
}

// A number as the program writes it (" 1.5", "-.25", "1.5E-03") as a JSON
// number: the same digits, with the zero JSON wants before a leading point;
// null for anything that is no number.
void AppendJsonNumberText(std::string& out, const Text& text) {
  const std::size_t first = text.find_first_not_of(' ');
  const std::size_t last = text.find_last_not_of(' ');
  if (first == Text::npos) {
    out += "null";
    return;
  }
  std::string number = text.substr(first, last - first + 1);
  const std::size_t sign = number[0] == '-' ? 1 : 0;
  if (number.size() > sign && number[sign] == '.') number.insert(sign, "0");
  for (char& c : number)
    if (c == 'D' || c == 'd') c = 'E';
  // The JSON number grammar: -?digits[.digits][E[+-]digits]
  std::size_t i = sign;
  auto digits = [&] {
    const std::size_t start = i;
    while (i < number.size() && number[i] >= '0' && number[i] <= '9') ++i;
    return i > start;
  };
  bool valid = digits();
  if (valid && i < number.size() && number[i] == '.') {
    ++i;
    valid = digits();
  }
  if (valid && i < number.size() && (number[i] == 'E' || number[i] == 'e')) {
    ++i;
    if (i < number.size() && (number[i] == '+' || number[i] == '-')) ++i;
    valid = digits();
  }
  out += valid && i == number.size() ? number : "null";
}

void AppendJsonNumber(std::string& out, std::int64_t value) {
  char buffer[24];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, result.ptr);
}

const char* StateName(RunState state) {
  switch (state) {
    case RunState::Dialog: return "dialog";
    case RunState::Waiting: return "waiting";
    case RunState::Recording: return "recording";
    case RunState::Ended: return "ended";
    case RunState::Failed: return "failed";
  }
  return "dialog";
}

}  // namespace

namespace {

// A flat JSON object, member by member.
class JsonObject {
 public:
  JsonObject& String(const char* name, const std::string& utf8) {
    AppendJsonString(Key(name), utf8);
    return *this;
  }
  JsonObject& Text(const char* name, const ::Text& cp437) {
    AppendJsonText(Key(name), cp437);
    return *this;
  }
  JsonObject& NumberText(const char* name, const ::Text& number) {
    AppendJsonNumberText(Key(name), number);
    return *this;
  }
  JsonObject& Integer(const char* name, std::int64_t value) {
    AppendJsonNumber(Key(name), value);
    return *this;
  }
  JsonObject& Null(const char* name) {
    Key(name) += "null";
    return *this;
  }
  JsonObject& Object(const char* name, const std::string& json) {
    Key(name) += json;
    return *this;
  }
  std::string Done() const { return out_ + "}"; }

 private:
  std::string& Key(const char* name) {
    out_ += out_.size() > 1 ? "," : "";
    AppendJsonString(out_, name);
    out_ += ':';
    return out_;
  }
  std::string out_ = "{";
};

}  // namespace

std::string StatusJson(const RunStatus& status, std::uint64_t dropped) {
  JsonObject json;
  json.String("state", StateName(status.state));
  if (status.dataFile.empty()) {
    json.Null("file");
  } else {
    json.Text("file", status.dataFile);
  }
  return json.Text("title", status.title)
      .Integer("interval", status.intervalSeconds)
      .Integer("runTime", status.runSeconds)
      .Integer("meter", status.meterType)
      .String("port", status.portDevice)
      .Integer("dropped", static_cast<std::int64_t>(dropped))
      .Done();
}

std::string SampleJson(const SampleNote& sample, const std::string& utc) {
  return JsonObject()
      .Integer("n", sample.number)
      .Text("file", sample.dataFile)
      .Text("time", sample.time)
      .String("utc", utc)
      .Integer("elapsed", sample.elapsedSeconds)
      .NumberText("value", sample.value)
      .Text("mode", sample.mode)
      .Text("unit", sample.unit)
      .Done();
}

std::string SummaryJson(const SummaryNote& summary) {
  auto extreme = [](const ::Text& value, const ::Text& at) {
    return JsonObject().NumberText("value", value).Text("at", at).Done();
  };
  return JsonObject()
      .Text("file", summary.dataFile)
      .Object("min", extreme(summary.minValue, summary.minAt))
      .Object("max", extreme(summary.maxValue, summary.maxAt))
      .NumberText("mean", summary.meanValue)
      .Done();
}

std::string UtcNow() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  tm utc{};
  gmtime_r(&now.tv_sec, &utc);
  const int year = utc.tm_year + 1900;
  const auto millis = static_cast<std::int32_t>(now.tv_nsec / 1000000);
  return TwoDigitText(year / 100) + TwoDigitText(year) + "-" + TwoDigitText(utc.tm_mon + 1) + "-" +
         TwoDigitText(utc.tm_mday) + "T" + TwoDigitText(utc.tm_hour) + ":" + TwoDigitText(utc.tm_min) + ":" +
         TwoDigitText(utc.tm_sec) + "." + static_cast<char>('0' + millis / 100) + TwoDigitText(millis) + "Z";
}

// --- Targets and credentials ------------------------------------------------------

std::optional<PublishTarget> ParsePublishUrl(const std::string& url, std::string& why) {
  PublishTarget target;
  std::string rest;
  if (url.rfind("mqtt://", 0) == 0) {
    rest = url.substr(7);
  } else if (url.rfind("mqtts://", 0) == 0) {
    rest = url.substr(8);
    target.tls = true;
    target.port = 8883;
  } else {
    why = "the URL must start with mqtt:// or mqtts://";
    return std::nullopt;
  }
  const std::size_t slash = rest.find('/');
  std::string authority = rest.substr(0, slash);
  target.prefix = slash == std::string::npos ? std::string() : rest.substr(slash + 1);
  while (!target.prefix.empty() && target.prefix.back() == '/') target.prefix.pop_back();
  if (authority.find('@') != std::string::npos) {
    why = "credentials do not belong in the URL: use --publish-auth FILE or QELVO_MQTT_USER and QELVO_MQTT_PASSWORD";
    return std::nullopt;
  }
  std::string port;
  if (!authority.empty() && authority[0] == '[') {  // [IPv6]:port
    const std::size_t close = authority.find(']');
    if (close == std::string::npos) {
      why = "the host's closing ] is missing";
      return std::nullopt;
    }
    target.host = authority.substr(1, close - 1);
    if (close + 1 < authority.size()) {
      if (authority[close + 1] != ':') {
        why = "bad text after the host";
        return std::nullopt;
      }
      port = authority.substr(close + 2);
      if (port.empty()) {
        why = "the port is empty";
        return std::nullopt;
      }
    }
  } else {
    const std::size_t colon = authority.find(':');
    target.host = authority.substr(0, colon);
    if (colon != std::string::npos) {
      port = authority.substr(colon + 1);
      if (port.empty()) {
        why = "the port is empty";
        return std::nullopt;
      }
    }
  }
  if (target.host.empty()) {
    why = "the URL names no host";
    return std::nullopt;
  }
  if (!port.empty()) {
    int value = 0;
    const auto result = std::from_chars(port.data(), port.data() + port.size(), value);
    if (result.ec != std::errc() || result.ptr != port.data() + port.size() || value < 1 || value > 65535) {
      why = "bad port " + port;
      return std::nullopt;
    }
    target.port = value;
  }
  if (target.prefix.find_first_of("+#") != std::string::npos) {
    why = "the topic prefix may not hold + or #";
    return std::nullopt;
  }
  return target;
}

bool IsLoopbackHost(const std::string& host) {
  if (host == "localhost" || host == "::1") return true;
  in_addr address{};
  return inet_pton(AF_INET, host.c_str(), &address) == 1 && (ntohl(address.s_addr) >> 24) == 127;
}

bool LoadPublishCredentials(const std::string& authFile, PublishCredentials& credentials, std::string& why) {
  credentials = {};
  if (!authFile.empty()) {
    struct stat info {};
    if (stat(authFile.c_str(), &info) != 0) {
      why = authFile + ": " + std::strerror(errno);
      return false;
    }
    if ((info.st_mode & (S_IROTH | S_IWOTH)) != 0) {
      why = authFile + ": others may read it; allow only its owner (chmod 600 " + authFile + ")";
      return false;
    }
    std::ifstream in(authFile);
    if (!in || !std::getline(in, credentials.user) || credentials.user.empty()) {
      why = authFile + ": the first line must be the user name, the second the password";
      return false;
    }
    std::getline(in, credentials.password);
    for (std::string* text : {&credentials.user, &credentials.password})
      if (!text->empty() && text->back() == '\r') text->pop_back();
    return true;
  }
  if (const char* user = std::getenv("QELVO_MQTT_USER"); user != nullptr && *user != '\0') credentials.user = user;
  if (const char* password = std::getenv("QELVO_MQTT_PASSWORD"); password != nullptr)
    credentials.password = password;
  if (credentials.user.empty() && !credentials.password.empty()) {
    why = "QELVO_MQTT_PASSWORD is set without QELVO_MQTT_USER";
    return false;
  }
  return true;
}

// --- The publisher ------------------------------------------------------------------

struct MqttPublisher::Session {
  const Mosquitto* lib = nullptr;
  mosquitto* client = nullptr;
  PublishTarget target;
  std::string topicBase;  // <prefix>/<source>
  bool optional = false;

  std::mutex mutex;
  std::condition_variable changed;
  bool answered = false;    // the first connection attempt has an outcome
  int connackCode = -1;     // of the last connection: 0 accepted
  std::string connectError;  // why the first attempt failed
  bool loopRunning = false;
  bool stopping = false;
  RunStatus status;
  std::thread connector;

  std::atomic<bool> connected{false};
  std::atomic<std::int64_t> waiting{0};  // published, not yet acknowledged
  std::atomic<std::uint64_t> dropped{0};

  std::string Topic(const char* leaf) const { return topicBase + "/" + leaf; }

  void Publish(const char* leaf, const std::string& payload, bool retain) {
    waiting.fetch_add(1);
    int mid = 0;
    const int rc = lib->publish(client, &mid, Topic(leaf).c_str(), static_cast<int>(payload.size()), payload.data(), 1,
                                retain);
    // Without a connection a QoS 1 message is queued by the library and
    // sent on reconnection; it answers MOSQ_ERR_NO_CONN for it.
    if (rc != MOSQ_ERR_SUCCESS && rc != MOSQ_ERR_NO_CONN) waiting.fetch_sub(1);
  }

  void PublishStatus() {
    std::string json;
    {
      std::lock_guard<std::mutex> lock(mutex);
      json = StatusJson(status, dropped.load());
    }
    Publish("status", json, true);
  }

  // The first connection, tried until it is made (optional) or once.
  void Connect() {
    int delay = 1;
    for (;;) {
      const int rc = lib->connect_async(client, target.host.c_str(), target.port, 30);
      std::unique_lock<std::mutex> lock(mutex);
      if (rc == MOSQ_ERR_SUCCESS) {
        loopRunning = lib->loop_start(client) == MOSQ_ERR_SUCCESS;
        if (!loopRunning && !answered) {
          connectError = "cannot start the publishing thread";
          answered = true;
        }
        changed.notify_all();
        return;
      }
      if (!answered) {
        connectError = rc == MOSQ_ERR_EAI ? "unknown host " + target.host
                       : rc == MOSQ_ERR_ERRNO
                           ? "cannot reach " + target.host + ":" + std::to_string(target.port) + ": " + std::strerror(errno)
                           : std::string(lib->strerror(rc));
        answered = true;
        changed.notify_all();
      }
      if (!optional) return;
      if (changed.wait_for(lock, std::chrono::seconds(delay), [this] { return stopping; })) return;
      delay = delay < 30 ? delay * 2 : 30;
    }
  }
};

namespace {

void OnConnect(mosquitto*, void* context, int code) {
  auto* session = static_cast<MqttPublisher::Session*>(context);
  {
    std::lock_guard<std::mutex> lock(session->mutex);
    session->connackCode = code;
    session->answered = true;
    if (code != 0 && session->connectError.empty())
      session->connectError = std::string("the broker refused the connection: ") + session->lib->connack_string(code);
  }
  session->connected.store(code == 0);
  session->changed.notify_all();
  // Each new connection tells where the run stands, with what had to be
  // dropped meanwhile.
  if (code == 0) session->PublishStatus();
}

void OnDisconnect(mosquitto*, void* context, int) {
  auto* session = static_cast<MqttPublisher::Session*>(context);
  session->connected.store(false);
  session->changed.notify_all();
}

void OnPublish(mosquitto*, void* context, int) {
  auto* session = static_cast<MqttPublisher::Session*>(context);
  if (session->waiting.fetch_sub(1) <= 1) session->changed.notify_all();
}

}  // namespace

std::unique_ptr<MqttPublisher> MqttPublisher::Start(const PublishOptions& options, std::string& why,
                                                    std::string& warning) {
  const auto target = ParsePublishUrl(options.url, why);
  if (!target) return nullptr;
  PublishCredentials credentials;
  if (!LoadPublishCredentials(options.authFile, credentials, why)) return nullptr;
  if (!credentials.password.empty() && !target->tls && !IsLoopbackHost(target->host)) {
    why = "a password goes only over mqtts:// or to this machine (localhost)";
    return nullptr;
  }
  const Mosquitto* lib = LoadMosquitto(why);
  if (lib == nullptr) return nullptr;

  auto session = std::make_unique<Session>();
  session->lib = lib;
  session->target = *target;
  session->optional = options.optional;
  session->topicBase = target->prefix.empty() ? options.source : target->prefix + "/" + options.source;
  // A stable client and a kept session: what was sent but not acknowledged
  // when the broker went away goes again once it is back.
  const std::string clientId = "qelvo-" + options.source;
  session->client = lib->create(clientId.c_str(), false, session.get());
  if (session->client == nullptr) {
    why = "cannot make an MQTT client";
    return nullptr;
  }
  std::unique_ptr<MqttPublisher> publisher(new MqttPublisher(std::move(session)));
  Session& s = *publisher->session_;
  lib->connect_callback_set(s.client, OnConnect);
  lib->disconnect_callback_set(s.client, OnDisconnect);
  lib->publish_callback_set(s.client, OnPublish);
  lib->reconnect_delay_set(s.client, 1, 30, true);
  if (!credentials.user.empty())
    lib->username_pw_set(s.client, credentials.user.c_str(),
                         credentials.password.empty() ? nullptr : credentials.password.c_str());
  const std::string lost = "{\"state\":\"lost\"}";
  lib->will_set(s.client, s.Topic("status").c_str(), static_cast<int>(lost.size()), lost.data(), 1, true);
  if (target->tls) {
    if (lib->tls_set(s.client, nullptr, "/etc/ssl/certs", nullptr, nullptr, nullptr) != MOSQ_ERR_SUCCESS ||
        lib->tls_opts_set(s.client, 1, nullptr, nullptr) != MOSQ_ERR_SUCCESS) {
      why = "cannot use the system's certificate authorities in /etc/ssl/certs";
      return nullptr;
    }
  }

  s.connector = std::thread([&s] { s.Connect(); });
  std::unique_lock<std::mutex> lock(s.mutex);
  const bool answered =
      s.changed.wait_for(lock, std::chrono::seconds(5), [&s] { return s.answered; });
  const bool accepted = answered && s.connackCode == 0;
  if (accepted) return publisher;
  std::string reason = !answered ? "no answer from " + target->host + ":" + std::to_string(target->port) + " within 5 s"
                                 : s.connectError;
  lock.unlock();
  if (!options.optional) {
    why = reason;
    return nullptr;
  }
  warning = reason + "; publishing as soon as the broker is reachable";
  return publisher;
}

MqttPublisher::MqttPublisher(std::unique_ptr<Session> session) : session_(std::move(session)) {}

MqttPublisher::~MqttPublisher() {
  Session& s = *session_;
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    s.stopping = true;
  }
  s.changed.notify_all();
  if (s.connector.joinable()) s.connector.join();
  if (s.loopRunning) {
    // A disconnection the broker is told of: it keeps the last will to
    // itself. The thread ends once it has sent it.
    const bool told = s.connected.load() && s.lib->disconnect(s.client) == MOSQ_ERR_SUCCESS;
    // A broker that answers but refuses the login is tried again at once
    // by the thread; told to stop, it ends after that try. A thread
    // waiting for a broker that does not answer at all is cut short.
    bool refused = false;
    {
      std::lock_guard<std::mutex> lock(s.mutex);
      refused = s.connackCode > 0;
    }
    if (!told && refused) s.lib->disconnect(s.client);
    s.lib->loop_stop(s.client, !told && !refused);
  }
  s.lib->destroy(s.client);
}

void MqttPublisher::Status(const RunStatus& status) {
  Session& s = *session_;
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    s.status = status;
  }
  s.PublishStatus();
}

void MqttPublisher::Sample(const SampleNote& sample) {
  Session& s = *session_;
  if (s.waiting.load() >= kQueueLimit) {
    s.dropped.fetch_add(1);
    return;
  }
  s.Publish("sample", SampleJson(sample, UtcNow()), false);
}

void MqttPublisher::Summary(const SummaryNote& summary) { session_->Publish("summary", SummaryJson(summary), true); }

std::uint64_t MqttPublisher::Finish() {
  Session& s = *session_;
  // A program that ended from a dialog or the waiting screen has ended all
  // the same: the retained status must not say it is still there.
  bool ended = false;
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.status.state != RunState::Ended && s.status.state != RunState::Failed) {
      s.status.state = RunState::Ended;
      ended = true;
    }
  }
  if (ended) s.PublishStatus();
  std::unique_lock<std::mutex> lock(s.mutex);
  // While connected, up to 5 s for the broker to take what waits.
  s.changed.wait_for(lock, std::chrono::seconds(5),
                     [&s] { return s.waiting.load() <= 0 || !s.connected.load() || s.stopping; });
  lock.unlock();
  std::uint64_t lostSamples = s.dropped.load();
  const std::int64_t unsent = s.waiting.load();
  if (unsent > 0) lostSamples += static_cast<std::uint64_t>(unsent);
  return lostSamples;
}
