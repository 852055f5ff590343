// Publishing a recording to an MQTT broker: status, every sample, the
// summary and whether Qelvo is there, under <prefix>/<source>/… , and on
// request a Home Assistant discovery config for each quantity. libmosquitto is opened with
// dlopen only when publishing is asked for, so a run without it maps no
// MQTT or TLS library. Publishing runs on libmosquitto's own thread: a
// note from the program only queues a message and never waits for the
// broker.
//
// Without a fixed source the source follows the meter's port: the login
// is tried at the start by a client of its own that publishes nothing, and
// once a status names the meter and its COM slot, the publisher connects
// as <machine>-com<N> (<machine>-sim for the simulation) with the last will
// under that source. The name is claimed on this machine (an abstract
// socket of that name): a second Qelvo on the same slot publishes as
// <machine>-com<N>-2.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "linux/publish_json.h"
#include "linux/publish_target.h"
#include "pc/side_channel.h"

struct PublishOptions {
  std::string url;
  std::string source;    // the meter's place in the topics (--publish-id); empty: follow the meter's slot
  std::string machine;   // the first part of a source that follows the slot
  std::string authFile;  // --publish-auth
  bool optional = false;  // --publish-optional: go on without the broker, keep trying
  std::string discoveryPrefix;  // --publish-discovery: Home Assistant's topic prefix; empty: none
};

class MqttPublisher : public SideChannel {
 public:
  // Connects within 5 s. Without `optional`, a target that cannot be used
  // gives nothing and the reason; with it, the reason goes to `warning` and
  // the publisher keeps trying in the background.
  static std::unique_ptr<MqttPublisher> Start(const PublishOptions& options, std::string& why,
                                              std::string& warning);
  ~MqttPublisher() override;
  MqttPublisher(const MqttPublisher&) = delete;
  MqttPublisher& operator=(const MqttPublisher&) = delete;

  void Status(const RunStatus& status) override;
  void Sample(const SampleNote& sample) override;
  void Summary(const SummaryNote& summary) override;

  // Says "offline" and lets what waits go out (a few seconds at most while
  // connected). Returns the messages that never reached the broker.
  std::uint64_t Finish();

  // The source the topics are under now; empty while it follows the slot
  // and no meter is chosen yet.
  std::string Source() const;

  // At most this many messages are with the library and not yet
  // acknowledged by the broker: what publishing holds is bounded by them.
  // Samples beyond are not taken, and counted (the status's "dropped").
  static constexpr std::int64_t kQueueLimit = 10000;

  // The messages handed to the library that the broker has not yet
  // acknowledged.
  std::int64_t InFlight() const;

  struct Session;

 private:
  explicit MqttPublisher(std::unique_ptr<Session> session);
  std::unique_ptr<Session> session_;
};
