#include "linux/mqtt_publisher.h"

#include <dlfcn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <mosquitto.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>
#include <unordered_set>
#include <utility>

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

}  // namespace

// --- The publisher ------------------------------------------------------------------

namespace {

// Claims `name` on this machine while the descriptor is open: an abstract
// Unix socket, which the kernel lets go when the process ends however it
// ends. -1 when another process (or publisher) holds it; -2 when no socket
// can be had (the name is then used unclaimed).
int ClaimName(const std::string& name) {
  const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -2;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string path = "qelvo-publish/" + name;
  const std::size_t length = std::min(path.size(), sizeof address.sun_path - 1);
  path.copy(address.sun_path + 1, length);
  const auto size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + length);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), size) == 0) return fd;
  const int error = errno;
  ::close(fd);
  return error == EADDRINUSE ? -1 : -2;
}

}  // namespace

struct MqttPublisher::Session {
  const Mosquitto* lib = nullptr;
  mosquitto* client = nullptr;
  PublishTarget target;
  PublishCredentials credentials;
  bool optional = false;
  bool fixedSource = false;
  std::string machine;
  std::string discoveryPrefix;

  // Written by the program's thread only, and while no publishing thread
  // runs for it.
  std::string source;     // empty: the client of the start, which publishes nothing
  std::string topicBase;  // <prefix>/<source>
  std::string slotSource;  // the source the meter's slot asks for, before its claim
  int claim = -1;
  std::string clearedFile;    // the data file whose recording cleared the summary
  std::set<std::string> announced;  // the discovery keys whose config has been sent
  // The UTC times of the samples the statistics keep as their extremes.
  struct Extreme {
    bool seen = false;
    std::int32_t elapsed = 0;
    std::string utc;
  };
  Extreme lowest, highest;
  std::mutex farewellMutex;  // orders "online" on a connection and the "offline" of the end
  bool farewell = false;     // "offline" said

  std::mutex mutex;
  std::condition_variable changed;
  bool answered = false;    // the first connection attempt has an outcome
  int connackCode = -1;     // of the last connection: 0 accepted
  std::string connectError;  // why the first attempt failed
  bool attempted = false;   // the client has tried to connect once: it takes messages to queue
  bool loopRunning = false;
  bool stopping = false;
  RunStatus status;
  std::thread connector;

  std::atomic<bool> connected{false};
  std::atomic<std::uint64_t> dropped{0};

  // The messages handed to the library and not yet acknowledged by the
  // broker (PUBACK), by their message ids: the library keeps each of them
  // until then, so their count bounds what publishing holds. An
  // acknowledgement can come before `publish` has returned the id to this
  // thread; it waits in `earlyAcks` for it.
  mutable std::mutex flightMutex;
  std::unordered_set<int> inFlight;
  std::unordered_set<int> earlyAcks;

  std::int64_t InFlight() const {
    std::lock_guard<std::mutex> lock(flightMutex);
    return static_cast<std::int64_t>(inFlight.size());
  }

  void Acknowledged(int mid) {
    bool none = false;
    {
      std::lock_guard<std::mutex> lock(flightMutex);
      if (inFlight.erase(mid) == 0) earlyAcks.insert(mid);
      none = inFlight.empty();
    }
    if (none) {
      // Under the mutex the waiters check their condition with.
      std::lock_guard<std::mutex> lock(mutex);
      changed.notify_all();
    }
  }

  std::string Topic(const char* leaf) const { return topicBase + "/" + leaf; }

  // False when the library did not take the message.
  bool PublishTo(const std::string& topic, const std::string& payload, bool retain) {
    int mid = 0;
    const int rc =
        lib->publish(client, &mid, topic.c_str(), static_cast<int>(payload.size()), payload.data(), 1, retain);
    // Without a connection a QoS 1 message is queued by the library and
    // sent on reconnection; it answers MOSQ_ERR_NO_CONN for it.
    if (rc != MOSQ_ERR_SUCCESS && rc != MOSQ_ERR_NO_CONN) return false;
    std::lock_guard<std::mutex> lock(flightMutex);
    if (earlyAcks.erase(mid) == 0) inFlight.insert(mid);
    return true;
  }

  void Publish(const char* leaf, const std::string& payload, bool retain) { PublishTo(Topic(leaf), payload, retain); }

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
      attempted = true;
      if (rc == MOSQ_ERR_SUCCESS) {
        loopRunning = lib->loop_start(client) == MOSQ_ERR_SUCCESS;
        if (!loopRunning && !answered) {
          connectError = "cannot start the publishing thread";
          answered = true;
        }
        changed.notify_all();
        return;
      }
      changed.notify_all();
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

  // A client for `source` (empty: the one of the start, with a session of
  // its own and no last will) and the thread that connects it.
  bool Open(const std::string& clientId, std::string& why);
  // Disconnects the client and ends its thread.
  void Close();
  // Up to 5 s for the broker to take what waits: while connected, or while
  // a client just made for a new source is still connecting.
  void Drain() {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait_for(lock, std::chrono::seconds(5), [this] {
      return InFlight() <= 0 || (answered && !connected.load()) || stopping;
    });
  }
  // Moves the topics to `next`: the source before it says "offline" and
  // gives what waits a few seconds to go out.
  void SwitchSource(const std::string& next);
  // Where a status puts the topics when the source follows the slot.
  void FollowSlot(const RunStatus& next);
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
  // Each new connection says that Qelvo is there and where the run
  // stands, with what had to be dropped meanwhile.
  if (code == 0 && !session->source.empty()) {
    // A connection that comes only after the end (the recording was
    // quicker than the broker's answer) must not say "online" after the
    // "offline" queued before it.
    std::lock_guard<std::mutex> lock(session->farewellMutex);
    if (session->farewell) return;
    session->Publish("availability", "online", true);
    session->PublishStatus();
  }
}

void OnDisconnect(mosquitto*, void* context, int) {
  auto* session = static_cast<MqttPublisher::Session*>(context);
  session->connected.store(false);
  session->changed.notify_all();
}

void OnPublish(mosquitto*, void* context, int mid) {
  static_cast<MqttPublisher::Session*>(context)->Acknowledged(mid);
}

}  // namespace

bool MqttPublisher::Session::Open(const std::string& clientId, std::string& why) {
  answered = false;
  attempted = false;
  connackCode = -1;
  connectError.clear();
  loopRunning = false;
  stopping = false;
  connected.store(false);
  {
    std::lock_guard<std::mutex> lock(flightMutex);
    inFlight.clear();
    earlyAcks.clear();
  }
  // A client with a source keeps its session under a stable id: what was
  // sent but not acknowledged when the broker went away goes again once it
  // is back. The client of the start only tries the login.
  client = lib->create(clientId.c_str(), source.empty(), this);
  if (client == nullptr) {
    why = "cannot make an MQTT client";
    return false;
  }
  lib->connect_callback_set(client, OnConnect);
  lib->disconnect_callback_set(client, OnDisconnect);
  lib->publish_callback_set(client, OnPublish);
  lib->reconnect_delay_set(client, 1, 30, true);
  if (!credentials.user.empty())
    lib->username_pw_set(client, credentials.user.c_str(),
                         credentials.password.empty() ? nullptr : credentials.password.c_str());
  if (!source.empty()) {
    static const std::string offline = "offline";
    lib->will_set(client, Topic("availability").c_str(), static_cast<int>(offline.size()), offline.data(), 1, true);
  }
  if (target.tls) {
    if (lib->tls_set(client, nullptr, "/etc/ssl/certs", nullptr, nullptr, nullptr) != MOSQ_ERR_SUCCESS ||
        lib->tls_opts_set(client, 1, nullptr, nullptr) != MOSQ_ERR_SUCCESS) {
      why = "cannot use the system's certificate authorities in /etc/ssl/certs";
      return false;
    }
  }
  connector = std::thread([this] { Connect(); });
  return true;
}

void MqttPublisher::Session::Close() {
  if (client == nullptr) return;
  {
    std::lock_guard<std::mutex> lock(mutex);
    stopping = true;
  }
  changed.notify_all();
  if (connector.joinable()) connector.join();
  if (loopRunning) {
    // A disconnection the broker is told of: it keeps the last will to
    // itself. The thread ends once it has sent it.
    const bool told = connected.load() && lib->disconnect(client) == MOSQ_ERR_SUCCESS;
    // A broker that answers but refuses the login is tried again at once
    // by the thread; told to stop, it ends after that try. A thread
    // waiting for a broker that does not answer at all is cut short.
    bool refused = false;
    {
      std::lock_guard<std::mutex> lock(mutex);
      refused = connackCode > 0;
    }
    if (!told && refused) lib->disconnect(client);
    lib->loop_stop(client, !told && !refused);
  }
  lib->destroy(client);
  client = nullptr;
  loopRunning = false;
  connected.store(false);
}

void MqttPublisher::Session::SwitchSource(const std::string& next) {
  if (!source.empty()) {
    {
      std::lock_guard<std::mutex> lock(farewellMutex);
      farewell = true;
      Publish("availability", "offline", true);
    }
    Drain();
    const std::int64_t unsent = InFlight();
    if (unsent > 0) dropped.fetch_add(static_cast<std::uint64_t>(unsent));
  }
  Close();
  source = next;
  topicBase = target.prefix.empty() ? source : target.prefix + "/" + source;
  announced.clear();
  lowest = highest = Extreme{};
  farewell = false;  // no publishing thread runs now
  std::string why;
  if (!Open("qelvo-" + source, why)) return;
  // Messages are queued only once the library has begun to connect the
  // client (the first attempt runs on the connecting thread); a name
  // lookup can take a moment.
  std::unique_lock<std::mutex> lock(mutex);
  changed.wait_for(lock, std::chrono::seconds(5), [this] { return attempted || stopping; });
}

void MqttPublisher::Session::FollowSlot(const RunStatus& next) {
  if (next.meterSlot.empty()) return;
  const std::string wanted = machine + "-" + next.meterSlot;
  if (wanted == slotSource) return;
  std::string name = wanted;
  int fd = -2;
  for (int n = 2; n < 100; ++n) {
    fd = ClaimName(name);
    if (fd != -1) break;
    name = wanted + "-" + std::to_string(n);
  }
  if (claim >= 0) ::close(claim);
  claim = fd;
  slotSource = wanted;
  SwitchSource(name);
}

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

  std::unique_ptr<MqttPublisher> publisher(new MqttPublisher(std::make_unique<Session>()));
  Session& s = *publisher->session_;
  s.lib = lib;
  s.target = *target;
  s.credentials = credentials;
  s.optional = options.optional;
  s.fixedSource = !options.source.empty();
  s.machine = options.machine.empty() ? std::string("qelvo") : options.machine;
  s.discoveryPrefix = options.discoveryPrefix;
  std::string clientId = "qelvo-" + options.source;
  if (s.fixedSource) {
    s.source = options.source;
    s.topicBase = target->prefix.empty() ? s.source : target->prefix + "/" + s.source;
  } else {
    // An id of its own for each start: two clients with one id would take
    // the broker's session from each other by turns.
    static std::atomic<int> starts{0};
    clientId = "qelvo-" + s.machine + "-start-" + std::to_string(::getpid()) + "-" + std::to_string(++starts);
  }
  if (!s.Open(clientId, why)) return nullptr;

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
  s.Close();
  if (s.claim >= 0) ::close(s.claim);
}

std::string MqttPublisher::Source() const { return session_->source; }

std::int64_t MqttPublisher::InFlight() const { return session_->InFlight(); }

void MqttPublisher::Status(const RunStatus& status) {
  Session& s = *session_;
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    s.status = status;
  }
  if (!s.fixedSource) s.FollowSlot(status);
  if (s.source.empty()) return;  // told once the source is known
  // A new recording's summary is still to come: the previous run's
  // retained one is cleared (an empty retained message).
  if (status.state == RunState::Recording && status.dataFile != s.clearedFile) {
    s.clearedFile = status.dataFile;
    s.Publish("summary", std::string(), true);
  }
  s.PublishStatus();
}

void MqttPublisher::Sample(const SampleNote& sample) {
  Session& s = *session_;
  // The times of the extremes are kept for every sample, taken or not: the
  // summary names the time of its extremes whichever samples reached the
  // broker.
  std::string utc;
  if (sample.lowest || sample.highest) {
    utc = UtcNow();
    const Session::Extreme now{true, sample.elapsedSeconds, utc};
    if (sample.lowest) s.lowest = now;
    if (sample.highest) s.highest = now;
  }
  const PublishedUnit base = PublishedUnitOf(sample.quantity);
  // Each quantity is a sensor of its own in Home Assistant, announced by
  // its first sample; a reading of no quantity announces nothing.
  std::string key = s.discoveryPrefix.empty() ? std::string() : DiscoveryKey(base);
  const bool announce = !key.empty() && s.announced.count(key) == 0;
  if (s.source.empty() || s.InFlight() + (announce ? 2 : 1) > kQueueLimit) {
    s.dropped.fetch_add(1);
    return;
  }
  if (utc.empty()) utc = UtcNow();
  if (announce) {
    DiscoveryNote note;
    note.source = s.source;
    note.sampleTopic = s.Topic("sample");
    note.availabilityTopic = s.Topic("availability");
    {
      std::lock_guard<std::mutex> lock(s.mutex);
      note.meterName = s.status.meterName;
    }
    if (s.PublishTo(DiscoveryTopic(s.discoveryPrefix, s.source, base), DiscoveryJson(note, base), true))
      s.announced.insert(std::move(key));
  }
  s.Publish("sample", SampleJson(sample, utc), false);
}

void MqttPublisher::Summary(const SummaryNote& summary) {
  Session& s = *session_;
  if (s.source.empty()) return;
  auto utcAt = [](const Session::Extreme& extreme, std::int32_t seconds) {
    return extreme.seen && extreme.elapsed == seconds ? extreme.utc : std::string();
  };
  const SummaryTimes times{utcAt(s.lowest, summary.minAtSeconds), utcAt(s.highest, summary.maxAtSeconds)};
  RunStatus status;
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    status = s.status;
  }
  s.Publish("summary", SummaryJson(summary, status, times), true);
}

std::uint64_t MqttPublisher::Finish() {
  Session& s = *session_;
  {
    std::lock_guard<std::mutex> lock(s.farewellMutex);
    if (s.source.empty() || s.farewell) return s.dropped.load();
    s.farewell = true;
  }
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
  {
    std::lock_guard<std::mutex> lock(s.farewellMutex);
    s.Publish("availability", "offline", true);
  }
  s.Drain();
  std::uint64_t lostMessages = s.dropped.load();
  const std::int64_t unsent = s.InFlight();
  if (unsent > 0) lostMessages += static_cast<std::uint64_t>(unsent);
  return lostMessages;
}
