// Publishing a recording to an MQTT broker: status, every sample and the
// summary, under <prefix>/<source>/… . libmosquitto is opened with dlopen
// only when publishing is asked for, so a run without it maps no MQTT or
// TLS library. Publishing runs on libmosquitto's own thread: a note from
// the program only queues a message and never waits for the broker.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "linux/publish_json.h"
#include "linux/publish_target.h"
#include "pc/side_channel.h"

struct PublishOptions {
  std::string url;
  std::string source;    // the meter's place in the topics (--publish-id, or host-comN)
  std::string authFile;  // --publish-auth
  bool optional = false;  // --publish-optional: go on without the broker, keep trying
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

  // Lets what waits go out (a few seconds at most while connected), then
  // disconnects. Returns the samples that never reached the broker.
  std::uint64_t Finish();

  // At most this many messages wait for the broker; samples beyond are
  // dropped and counted.
  static constexpr std::int64_t kQueueLimit = 100000;

  struct Session;

 private:
  explicit MqttPublisher(std::unique_ptr<Session> session);
  std::unique_ptr<Session> session_;
};
