#include "linux/mqtt_publisher.h"

#include <dlfcn.h>
#include <mosquitto.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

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
