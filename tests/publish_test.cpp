// Publishing to an MQTT broker: the URL and credential rules, the messages,
// and recordings published to a real Mosquitto broker started by the test.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "flow/program_flow.h"
#include "hosts/sim/sim_host.h"
#include "linux/mqtt_publisher.h"
#include "pc/side_channel.h"
#include "flow/run.h"
#include "state/logger_state.h"
#include "support/broker.h"
#include "support/patience.h"
#include "support/pty_session.h"
#include "support/scenario.h"

namespace {

TEST(PublishUrl, TargetsAndRefusals) {
  const struct {
    const char* url;
    bool ok;
    bool tls;
    const char* host;
    int port;
    const char* prefix;
  } cases[] = {
      {"mqtt://broker/lab/meters", true, false, "broker", 1883, "lab/meters"},
      {"mqtt://broker:1884/lab/", true, false, "broker", 1884, "lab"},
      {"mqtts://broker.example.org/x", true, true, "broker.example.org", 8883, "x"},
      {"mqtt://[::1]:1999/x", true, false, "::1", 1999, "x"},
      {"mqtt://broker", true, false, "broker", 1883, ""},
      {"http://broker/x", false, false, "", 0, ""},
      {"mqtt://user:secret@broker/x", false, false, "", 0, ""},
      {"mqtt://broker:0/x", false, false, "", 0, ""},
      {"mqtt://broker:99999/x", false, false, "", 0, ""},
      {"mqtt://broker:/x", false, false, "", 0, ""},
      {"mqtt:///x", false, false, "", 0, ""},
      {"mqtt://broker/lab/#", false, false, "", 0, ""},
  };
  for (const auto& c : cases) {
    std::string why;
    const auto target = ParsePublishUrl(c.url, why);
    ASSERT_EQ(target.has_value(), c.ok) << c.url << ": " << why;
    if (!c.ok) {
      EXPECT_FALSE(why.empty()) << c.url;
      continue;
    }
    EXPECT_EQ(target->tls, c.tls) << c.url;
    EXPECT_EQ(target->host, c.host) << c.url;
    EXPECT_EQ(target->port, c.port) << c.url;
    EXPECT_EQ(target->prefix, c.prefix) << c.url;
  }
  std::string why;
  ParsePublishUrl("mqtt://me:pw@broker/x", why);
  EXPECT_EQ(why.find("pw"), std::string::npos) << "the refusal repeats no secret";
  EXPECT_TRUE(IsLoopbackHost("localhost"));
  EXPECT_TRUE(IsLoopbackHost("127.0.0.1"));
  EXPECT_TRUE(IsLoopbackHost("127.5.0.9"));
  EXPECT_TRUE(IsLoopbackHost("::1"));
  EXPECT_FALSE(IsLoopbackHost("192.0.2.1"));
  EXPECT_FALSE(IsLoopbackHost("broker"));
}

TEST(PublishMessages, JsonOfTheNotes) {
  SampleNote sample;
  sample.number = 7;
  sample.dataFile = "12231734.txt";
  sample.time = " 12 ";
  sample.elapsedSeconds = 12;
  sample.value = " 1.234";
  sample.mode = "DC ";
  sample.unit = Text("\xE6" "A");  // µA in code page 437
  EXPECT_EQ(SampleJson(sample, "2026-12-23T17:34:12.000Z"),
            "{\"n\":7,\"file\":\"12231734.txt\",\"time\":\"12\",\"utc\":\"2026-12-23T17:34:12.000Z\","
            "\"elapsed\":12,\"value\":1.234,\"mode\":\"DC\",\"unit\":\"\u00b5A\"}");

  RunStatus status;
  status.state = RunState::Waiting;
  status.title = "Akku \"A\"\\1";
  status.intervalSeconds = 1;
  status.runSeconds = 600;
  status.meterType = 4;
  status.portDevice = "/dev/ttyUSB0";
  EXPECT_EQ(StatusJson(status, 3),
            "{\"state\":\"waiting\",\"file\":null,\"title\":\"Akku \\\"A\\\"\\\\1\",\"interval\":1,"
            "\"runTime\":600,\"meter\":4,\"port\":\"/dev/ttyUSB0\",\"dropped\":3}");

  SummaryNote summary;
  summary.dataFile = "12231734.txt";
  summary.minValue = "-.5";
  summary.maxValue = " 1.5E+07";
  summary.meanValue = "";
  summary.minAt = "00:00:04";
  summary.maxAt = "17:35:00 ; 23-12-2026";
  EXPECT_EQ(SummaryJson(summary),
            "{\"file\":\"12231734.txt\",\"min\":{\"value\":-0.5,\"at\":\"00:00:04\"},"
            "\"max\":{\"value\":1.5E+07,\"at\":\"17:35:00 ; 23-12-2026\"},\"mean\":null}");

  // ISO 8601 with milliseconds, every field zero-padded to its width.
  const std::string utc = UtcNow();
  const std::string shape = "dddd-dd-ddTdd:dd:dd.dddZ";
  ASSERT_EQ(utc.size(), shape.size()) << utc;
  for (std::size_t i = 0; i < shape.size(); ++i) {
    if (shape[i] == 'd')
      EXPECT_TRUE(utc[i] >= '0' && utc[i] <= '9') << utc << " at " << i;
    else
      EXPECT_EQ(utc[i], shape[i]) << utc << " at " << i;
  }
}

TEST(PublishCredentials, FileAndEnvironment) {
  ScratchDirectory dir;
  std::ofstream("auth") << "meter\nsecret\n";
  ASSERT_EQ(chmod("auth", 0600), 0);
  PublishCredentials credentials;
  std::string why;
  ASSERT_TRUE(LoadPublishCredentials("auth", credentials, why)) << why;
  EXPECT_EQ(credentials.user, "meter");
  EXPECT_EQ(credentials.password, "secret");

  ASSERT_EQ(chmod("auth", 0644), 0);
  EXPECT_FALSE(LoadPublishCredentials("auth", credentials, why));
  EXPECT_NE(why.find("others may read it"), std::string::npos) << why;
  EXPECT_EQ(why.find("secret"), std::string::npos);
  EXPECT_FALSE(LoadPublishCredentials("missing", credentials, why));

  setenv("QELVO_MQTT_USER", "envuser", 1);
  setenv("QELVO_MQTT_PASSWORD", "envpass", 1);
  EXPECT_TRUE(LoadPublishCredentials("", credentials, why));
  EXPECT_EQ(credentials.user, "envuser");
  EXPECT_EQ(credentials.password, "envpass");
  unsetenv("QELVO_MQTT_USER");
  EXPECT_FALSE(LoadPublishCredentials("", credentials, why)) << "a password without a user";
  unsetenv("QELVO_MQTT_PASSWORD");
  EXPECT_TRUE(LoadPublishCredentials("", credentials, why));
  EXPECT_TRUE(credentials.user.empty());
}

// --- With a broker ---------------------------------------------------------------

#define NEEDS_BROKER() \
  if (!BrokerInstalled()) GTEST_SKIP() << "mosquitto and mosquitto_sub are not installed"

// Time texts and values of the sample rows of a data file: run time mode
// writes "seconds<TAB>value".
std::vector<std::pair<std::string, std::string>> RowsOf(const std::string& file) {
  std::vector<std::pair<std::string, std::string>> rows;
  for (const std::string& row : DataRows(file)) {
    const std::size_t tab = row.find('\t');
    rows.emplace_back(row.substr(0, tab), row.substr(tab + 1));
  }
  return rows;
}

// The samples that came, each number once, in the order they came.
std::vector<std::string> UniqueSamples(Subscriber& subscriber, const std::string& topic) {
  std::vector<std::string> samples;
  std::map<std::string, bool> seen;
  for (const std::string& json : subscriber.Payloads(topic)) {
    const std::string n = JsonField(json, "n");
    if (seen[n]) continue;
    seen[n] = true;
    samples.push_back(json);
  }
  return samples;
}

// Waits until `count` different samples have come: after an outage the
// broker may deliver a sample twice, so the lines alone do not say that
// every sample is in.
bool WaitForSamples(Subscriber& subscriber, const std::string& topic, std::size_t count) {
  return Eventually([&] { return UniqueSamples(subscriber, topic).size() >= count; });
}

void ExpectSamplesMatchRows(const std::vector<std::string>& samples, const std::string& file) {
  const auto rows = RowsOf(file);
  ASSERT_EQ(samples.size(), rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(JsonField(samples[i], "n"), std::to_string(i));
    EXPECT_EQ(JsonField(samples[i], "time"), rows[i].first) << samples[i];
    EXPECT_EQ(JsonField(samples[i], "value"), rows[i].second[0] == '.' ? "0" + rows[i].second : rows[i].second)
        << samples[i];
  }
}

// A one-minute recording of the simulation at 1 s, in virtual time; returns
// the name of its data file.
std::string RecordSimulation(SimHost& host) {
  ::Run run;
  TypeParameters(host, {"1", "", "4", "1", "", "Pub"});
  host.Keys("\r");       // simulation
  host.Keys("\r", 0.5);  // start
  host.Keys("e", 65);    // leave the final figures
  host.Keys("n");        // keep the file
  EXPECT_EQ(host.Run([&] { return RunProgram(run); }), 0);
  return run.logger.files.dataFileName;
}

std::unique_ptr<MqttPublisher> StartPublisher(const Broker& broker, const std::string& source) {
  PublishOptions options;
  options.url = broker.Url("lab");
  options.source = source;
  std::string why, warning;
  auto publisher = MqttPublisher::Start(options, why, warning);
  EXPECT_NE(publisher, nullptr) << why;
  EXPECT_EQ(warning, "");
  return publisher;
}

TEST(PublishToBroker, EverySampleAndTheRetainedStatusAndSummary) {
  NEEDS_BROKER();
  Broker broker;
  ASSERT_TRUE(broker.Start());
  Subscriber live(broker.port(), "lab/sim1/#");
  ScratchDirectory dir;
  auto publisher = StartPublisher(broker, "sim1");
  ASSERT_NE(publisher, nullptr);
  // The subscription is in place once it sees the first status.
  ASSERT_TRUE(live.WaitForLines(1, "lab/sim1/status"));
  std::string dataFileName;
  {
    SimHost host(WallTime{2026, 12, 23, 17, 34, 0, 0});
    SetSideChannel(publisher.get());
    dataFileName = RecordSimulation(host);
    SetSideChannel(nullptr);
  }
  EXPECT_EQ(publisher->Finish(), 0u);
  const std::string file = dir.Read(dataFileName);
  ASSERT_TRUE(WaitForSamples(live, "lab/sim1/sample", 61));
  ExpectSamplesMatchRows(UniqueSamples(live, "lab/sim1/sample"), file);
  EXPECT_EQ(JsonField(live.Payloads("lab/sim1/sample").front(), "file"), dataFileName);
  EXPECT_EQ(JsonField(live.Payloads("lab/sim1/sample").front(), "mode"), "Sim");

  std::vector<std::string> states;
  for (const std::string& json : live.Payloads("lab/sim1/status")) states.push_back(JsonField(json, "state"));
  EXPECT_NE(std::find(states.begin(), states.end(), "waiting"), states.end());
  EXPECT_NE(std::find(states.begin(), states.end(), "recording"), states.end());
  EXPECT_EQ(states.back(), "ended");

  // A subscriber that comes later finds where the run ended.
  publisher.reset();
  Subscriber later(broker.port(), "lab/sim1/+");
  ASSERT_TRUE(later.WaitForLines(1, "lab/sim1/summary"));
  ASSERT_TRUE(later.WaitForLines(1, "lab/sim1/status"));
  EXPECT_EQ(JsonField(later.Payloads("lab/sim1/status").back(), "state"), "ended");
  EXPECT_EQ(JsonField(later.Payloads("lab/sim1/status").back(), "file"), dataFileName);
  const std::string summary = later.Payloads("lab/sim1/summary").back();
  EXPECT_NE(summary.find("\"min\":{\"value\":"), std::string::npos) << summary;
  EXPECT_NE(file.find("; Mittelwert  "), std::string::npos);
}

// Passes the notes on and pulls the broker away after the tenth sample.
class BrokerAway : public SideChannel {
 public:
  BrokerAway(SideChannel& next, Broker& broker) : next_(next), broker_(broker) {}
  void Status(const RunStatus& status) override { next_.Status(status); }
  void Sample(const SampleNote& sample) override {
    next_.Sample(sample);
    if (sample.number == 10) broker_.Stop();
  }
  void Summary(const SummaryNote& summary) override { next_.Summary(summary); }

 private:
  SideChannel& next_;
  Broker& broker_;
};

TEST(PublishToBroker, ABrokerAwayForTenSecondsLosesNothing) {
  NEEDS_BROKER();
  Broker::Settings settings;
  settings.persistence = true;
  Broker broker(settings);
  ASSERT_TRUE(broker.Start());
  // A subscriber with a kept session: the broker holds what comes while it
  // is away from the subscriber.
  Subscriber live(broker.port(), "lab/away/#", "qelvo-test-away");
  ScratchDirectory dir;
  auto publisher = StartPublisher(broker, "away");
  ASSERT_NE(publisher, nullptr);
  // The subscription is in place once it sees the (retained) status.
  ASSERT_TRUE(live.WaitForLines(1, "lab/away/status"));
  std::string dataFileName;
  {
    SimHost host(WallTime{2026, 12, 23, 17, 40, 0, 0});
    BrokerAway away(*publisher, broker);
    SetSideChannel(&away);
    dataFileName = RecordSimulation(host);
    SetSideChannel(nullptr);
  }
  // The outage itself: the broker stays away for ten seconds of real time.
  std::this_thread::sleep_for(std::chrono::seconds(10));
  ASSERT_TRUE(broker.Start());
  ASSERT_TRUE(WaitForSamples(live, "lab/away/sample", 61));
  EXPECT_EQ(publisher->Finish(), 0u);
  ExpectSamplesMatchRows(UniqueSamples(live, "lab/away/sample"), dir.Read(dataFileName));
}

// --- The qelvo command ---------------------------------------------------------------

struct Outcome {
  int status;
  std::string output;
};

Outcome RunCommand(const std::string& command) {
  Outcome outcome{-1, {}};
  FILE* pipe = popen((command + " 2>&1 </dev/null").c_str(), "r");
  if (pipe == nullptr) return outcome;
  std::array<char, 4096> buffer{};
  std::size_t n = 0;
  while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0) outcome.output.append(buffer.data(), n);
  const int status = pclose(pipe);
  outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return outcome;
}

TEST(PublishCommand, RefusedAtStartBeforeAnyScreen) {
  NEEDS_BROKER();
  Broker::Settings settings;
  settings.passwordUser = "meter";
  settings.passwordText = "right";
  Broker guarded(settings);
  ASSERT_TRUE(guarded.Start());
  ScratchDirectory dir;
  std::ofstream("open-auth") << "meter\nright\n";
  chmod("open-auth", 0644);
  const std::string qelvo = std::string(QELVO_BINARY) + " --display terminal --publish ";
  const struct {
    std::string command;
    std::string says;
  } cases[] = {
      {"QELVO_MQTT_USER=meter QELVO_MQTT_PASSWORD=wrong " + qelvo + guarded.Url("lab"), "refused"},
      {qelvo + guarded.Url("lab") + " --publish-auth open-auth", "others may read it"},
      {"QELVO_MQTT_USER=meter QELVO_MQTT_PASSWORD=right " + qelvo + "mqtt://192.0.2.1/lab",
       "a password goes only over mqtts://"},
      {qelvo + "mqtt://me:right@127.0.0.1/lab", "credentials do not belong in the URL"},
      {qelvo + "mqtt://127.0.0.1:1/lab", "cannot reach 127.0.0.1:1"},
      {qelvo + "mqtt://qelvo-no-such-host.invalid/lab", "unknown host"},
  };
  for (const auto& c : cases) {
    const Outcome outcome = RunCommand(c.command);
    EXPECT_EQ(outcome.status, 2) << c.command << "\n" << outcome.output;
    EXPECT_NE(outcome.output.find(c.says), std::string::npos) << c.command << "\n" << outcome.output;
    EXPECT_EQ(outcome.output.find("right"), std::string::npos) << "no secret is shown:\n" << outcome.output;
    EXPECT_EQ(outcome.output.find("\x1b["), std::string::npos) << "no screen was shown";
  }
  // Optional publishing goes on without the broker, with a warning.
  const Outcome optional = RunCommand(qelvo + "mqtt://127.0.0.1:1/lab --publish-optional");
  EXPECT_NE(optional.output.find("qelvo: warning: --publish"), std::string::npos) << optional.output;
  EXPECT_NE(optional.output.find("standard input is not a terminal"), std::string::npos) << optional.output;
}

// A Metex meter on a pseudo-terminal, the real program in another: the
// samples of a recording ended early arrive as the file has them; a
// program killed mid-recording leaves the broker's last will.
TEST(PublishCommand, AMeterOnAPseudoTerminal) {
  NEEDS_BROKER();
  Broker broker;
  ASSERT_TRUE(broker.Start());
  Subscriber live(broker.port(), "lab/pty/#");
  ScratchDirectory dir;
  Emulator meter({"--type", "metex"});
  {
    Session session({"--com1", meter.path, "--publish", broker.Url("lab"), "--publish-id", "pty"}, dir.path());
    // The subscription is in place once it sees the (retained) status.
    ASSERT_TRUE(live.WaitForLines(1, "lab/pty/status"));
    std::string missing;
    ASSERT_TRUE(session.StartMetexRecording({"1\r", "\r", "4\r", "1\r", "\r", "Pty\r"}, &missing)) << missing << session.Tail();
    ASSERT_TRUE(live.WaitForLines(3, "lab/pty/sample"));
    session.Type("e");
    ASSERT_TRUE(session.WaitFor("BEENDEN?")) << session.Tail();
    session.Type("j");
    ASSERT_TRUE(session.WaitFor("Programmbeenden:[e]")) << session.Tail();
    session.Type("e");
    ASSERT_TRUE(session.WaitFor("löschen?")) << session.Tail();
    session.Type("n");
    EXPECT_EQ(session.WaitExit(), 0) << session.Tail();
  }
  const std::string name = DataFileName(dir);
  ASSERT_FALSE(name.empty());
  ASSERT_TRUE(live.WaitForLines(1, "lab/pty/summary"));
  ExpectSamplesMatchRows(UniqueSamples(live, "lab/pty/sample"), dir.Read(name));
  EXPECT_EQ(JsonField(live.Payloads("lab/pty/status").back(), "state"), "ended");
  EXPECT_EQ(JsonField(live.Payloads("lab/pty/status").back(), "port"), meter.path);

  Session killed({"--com1", meter.path, "--publish", broker.Url("lab"), "--publish-id", "pty"}, dir.path());
  std::string missing;
  ASSERT_TRUE(killed.StartMetexRecording({"1\r", "\r", "4\r", "1\r", "\r", "Pty\r"}, &missing)) << missing << killed.Tail();
  ASSERT_TRUE(Eventually([&] { return JsonField(live.Payloads("lab/pty/status").back(), "state") == "recording"; }));
  kill(killed.child.pid, SIGKILL);
  ASSERT_TRUE(Eventually([&] { return JsonField(live.Payloads("lab/pty/status").back(), "state") == "lost"; }));
}

}  // namespace
