// A real Mosquitto broker on a free loopback port, and subscribers to it,
// for the publishing tests. Both are child processes the test starts and
// stops.
#pragma once

#include <sys/types.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Whether the mosquitto broker and mosquitto_sub are installed.
bool BrokerInstalled();

class Broker {
 public:
  struct Settings {
    bool persistence = false;   // keeps sessions and queued messages over a restart
    std::string passwordUser;   // non-empty: only this user, with passwordText, may log in
    std::string passwordText;
  };
  explicit Broker(Settings settings);
  Broker() : Broker(Settings{}) {}
  ~Broker();
  Broker(const Broker&) = delete;
  Broker& operator=(const Broker&) = delete;

  // Starts it (again, on the same port) and waits until it takes
  // connections; false when it did not.
  bool Start();
  void Stop();
  int port() const { return port_; }
  std::string Url(const std::string& prefix) const;

 private:
  Settings settings_;
  std::string directory_;
  int port_ = 0;
  pid_t pid_ = -1;
};

// mosquitto_sub on one topic filter, printing "topic payload" per message.
class Subscriber {
 public:
  // `clientId` non-empty: a persistent session (clean session off, QoS 1)
  // under that id.
  Subscriber(int port, const std::string& topicFilter, const std::string& clientId = {});
  ~Subscriber();
  Subscriber(const Subscriber&) = delete;
  Subscriber& operator=(const Subscriber&) = delete;

  // Waits until `count` lines (of `topic` when not empty) have come.
  bool WaitForLines(std::size_t count, const std::string& topic = {});
  // Lines so far ("topic payload"), and the payloads of one topic.
  std::vector<std::string> Lines();
  std::vector<std::string> Payloads(const std::string& topic);
  void Stop();

 private:
  void Read();
  pid_t pid_ = -1;
  int out_ = -1;
  std::thread reader_;
  std::mutex mutex_;
  std::string text_;
};

// A stand-in for a broker on a free loopback port: it accepts every MQTT
// 3.1.1 connection and takes what is published, but acknowledges a QoS 1
// message (PUBACK) only once told to, as a broker that has stopped keeping
// up. It keeps what it was sent.
class SilentBroker {
 public:
  SilentBroker();
  ~SilentBroker();
  SilentBroker(const SilentBroker&) = delete;
  SilentBroker& operator=(const SilentBroker&) = delete;

  bool Listening() const { return listener_ >= 0; }
  std::string Url(const std::string& prefix) const;
  // From now on every PUBLISH, those that came and those to come, is
  // acknowledged.
  void Acknowledge();
  // The payloads of one topic so far, in the order they came.
  std::vector<std::string> Payloads(const std::string& topic);

 private:
  struct Client;
  void Serve();
  bool Handle(Client& client);
  void Send(int fd, const std::string& bytes);
  int listener_ = -1;
  int port_ = 0;
  int wake_[2] = {-1, -1};
  std::thread server_;
  std::mutex mutex_;
  bool acknowledge_ = false;
  std::vector<std::pair<std::string, std::string>> published_;
};

// A field of a flat JSON object as its text: a string's content without
// quotes, a number as written; empty when missing.
std::string JsonField(const std::string& json, const std::string& name);
