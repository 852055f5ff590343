// Publishing to an MQTT broker: the URL and credential rules, the messages,
// and recordings published to a real Mosquitto broker started by the test.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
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
#include "support/own_environment.h"
#include "support/patience.h"
#include "support/pty_session.h"
#include "support/scenario.h"

namespace {

// A quantity as a decoder gives it, and a sample that shows it.
MeterQuantity Measured(int exponent, BaseUnit unit, Quantity quantity) {
  MeterQuantity q;
  q.exponent = static_cast<std::int8_t>(exponent);
  q.unit = unit;
  q.quantity = quantity;
  return q;
}

void Show(SampleNote& sample, const MeterQuantity& quantity) {
  sample.quantity = quantity;
  sample.unit = UnitText(quantity);
}

// A meter's own unit word that measures nothing known.
MeterQuantity OwnWord(const char* word) {
  MeterQuantity q;
  q.ownWords = true;
  q.ownUnit = word;
  return q;
}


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
  Show(sample, Measured(-6, BaseUnit::Ampere, Quantity::Current));
  sample.unit = Text("\xE6" "A");  // µA in code page 437, as sent trimmed
  EXPECT_EQ(SampleJson(sample, "2026-12-23T17:34:12.000Z"),
            "{\"n\":7,\"file\":\"12231734.txt\",\"time\":\"12\",\"utc\":\"2026-12-23T17:34:12.000Z\","
            "\"elapsed\":12,\"value\":1.234,\"mode\":\"DC\",\"unit\":\"\u00b5A\",\"base\":0.000001234,"
            "\"base_unit\":\"A\",\"quantity\":\"current\"}");
  sample.value = "-.5";
  Show(sample, MeterQuantity{});
  EXPECT_NE(SampleJson(sample, "").find("\"value\":-0.5,\"mode\":\"DC\",\"unit\":\"\",\"base\":-0.5,"
                                        "\"base_unit\":null,\"quantity\":null}"),
            std::string::npos);

  RunStatus status;
  status.state = RunState::Waiting;
  status.title = "Akku \"A\"\\1";
  status.intervalSeconds = 1;
  status.runSeconds = 600;
  status.meterKey = '4';
  status.meterName = "VC820/VC840 (FS9721)";
  status.portDevice = "/dev/ttyUSB0";
  EXPECT_EQ(StatusJson(status, 3),
            "{\"state\":\"waiting\",\"file\":null,\"title\":\"Akku \\\"A\\\"\\\\1\",\"interval\":1,"
            "\"runTime\":600,\"meter\":\"VC820/VC840 (FS9721)\",\"key\":4,\"port\":\"/dev/ttyUSB0\",\"dropped\":3}");

  SummaryNote summary;
  summary.dataFile = "12231734.txt";
  summary.minValue = "-.5";
  summary.maxValue = " 1.5E+07";
  summary.meanValue = "";
  summary.minAt = "00:00:04";
  summary.maxAt = "17:35:00 ; 23-12-2026";
  summary.minAtSeconds = 4;
  summary.maxAtSeconds = 60;
  EXPECT_EQ(SummaryJson(summary, status, {"2026-12-23T17:34:04.100Z", ""}),
            "{\"file\":\"12231734.txt\",\"meter\":\"VC820/VC840 (FS9721)\",\"key\":4,"
            "\"min\":{\"value\":-0.5,\"at\":\"00:00:04\",\"elapsed\":4,\"utc\":\"2026-12-23T17:34:04.100Z\"},"
            "\"max\":{\"value\":1.5E+07,\"at\":\"17:35:00 ; 23-12-2026\",\"elapsed\":60,\"utc\":null},"
            "\"mean\":null}");

  // The key as the menu shows it: a digit key as its number (0 before a
  // meter is chosen), a letter key as its letter.
  const struct {
    char key;
    const char* json;
  } keys[] = {{'9', "\"key\":9,"}, {'1', "\"key\":1,"}, {'A', "\"key\":\"A\","}, {0, "\"key\":0,"}};
  for (const auto& k : keys) {
    RunStatus keyed = status;
    keyed.meterKey = k.key;
    EXPECT_NE(StatusJson(keyed, 0).find(k.json), std::string::npos) << StatusJson(keyed, 0);
    EXPECT_NE(SummaryJson(summary, keyed, {"", ""}).find(k.json), std::string::npos) << k.json;
  }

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
  EXPECT_NE(why.find("its group or others may read it"), std::string::npos) << why;
  EXPECT_EQ(why.find("secret"), std::string::npos);
  EXPECT_FALSE(LoadPublishCredentials("missing", credentials, why));

  // As ssh does for keys: neither the group nor others may read or write it.
  for (mode_t mode : {0640, 0604, 0620, 0660}) {
    ASSERT_EQ(chmod("auth", mode), 0);
    EXPECT_FALSE(LoadPublishCredentials("auth", credentials, why)) << std::oct << mode;
    EXPECT_NE(why.find("its group or others may read it"), std::string::npos) << why;
  }

  setenv("QELVO_MQTT_USER", "envuser", 1);
  setenv("QELVO_MQTT_PASSWORD", "envpass", 1);
  const char* environmentBytes = getenv("QELVO_MQTT_PASSWORD");
  EXPECT_TRUE(LoadPublishCredentials("", credentials, why));
  EXPECT_EQ(credentials.user, "envuser");
  EXPECT_EQ(credentials.password, "envpass");
  EXPECT_EQ(getenv("QELVO_MQTT_PASSWORD"), nullptr) << "the password left the environment";
  EXPECT_EQ(std::string(environmentBytes), "xxxxxxx") << "its bytes were overwritten";
  setenv("QELVO_MQTT_PASSWORD", "envpass", 1);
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

// A name of this test run's own for a source: no other run (or Qelvo) on
// the machine or the broker has it.
std::string OwnName(const std::string& what) { return what + "-" + std::to_string(getpid()); }

// A publisher under `source`; with a discovery prefix, one that announces
// to Home Assistant.
std::unique_ptr<MqttPublisher> StartPublisher(const std::string& url, const std::string& source,
                                              const std::string& discoveryPrefix = {}) {
  PublishOptions options;
  options.url = url;
  options.source = source;
  options.discoveryPrefix = discoveryPrefix;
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
  const std::string topics = "lab/" + OwnName("sim") + "/";
  Subscriber live(broker.port(), topics + "#");
  ScratchDirectory dir;
  auto publisher = StartPublisher(broker.Url("lab"), OwnName("sim"));
  ASSERT_NE(publisher, nullptr);
  // The subscription is in place once it sees the first status.
  ASSERT_TRUE(live.WaitForLines(1, topics + "status"));
  std::string dataFileName;
  {
    SimHost host(WallTime{2026, 12, 23, 17, 34, 0, 0});
    SetSideChannel(publisher.get());
    dataFileName = RecordSimulation(host);
    SetSideChannel(nullptr);
  }
  EXPECT_EQ(publisher->Finish(), 0u);
  const std::string file = dir.Read(dataFileName);
  ASSERT_TRUE(WaitForSamples(live, topics + "sample", 61));
  ExpectSamplesMatchRows(UniqueSamples(live, topics + "sample"), file);
  EXPECT_EQ(JsonField(live.Payloads(topics + "sample").front(), "file"), dataFileName);
  EXPECT_EQ(JsonField(live.Payloads(topics + "sample").front(), "mode"), "Sim");

  std::vector<std::string> states;
  for (const std::string& json : live.Payloads(topics + "status")) states.push_back(JsonField(json, "state"));
  EXPECT_NE(std::find(states.begin(), states.end(), "waiting"), states.end());
  EXPECT_NE(std::find(states.begin(), states.end(), "recording"), states.end());
  EXPECT_EQ(states.back(), "ended");

  // A subscriber that comes later finds where the run ended.
  publisher.reset();
  Subscriber later(broker.port(), topics + "+");
  ASSERT_TRUE(later.WaitForLines(1, topics + "summary"));
  ASSERT_TRUE(later.WaitForLines(1, topics + "status"));
  EXPECT_EQ(JsonField(later.Payloads(topics + "status").back(), "state"), "ended");
  EXPECT_EQ(JsonField(later.Payloads(topics + "status").back(), "file"), dataFileName);
  const std::string summary = later.Payloads(topics + "summary").back();
  EXPECT_NE(summary.find("\"min\":{\"value\":"), std::string::npos) << summary;
  // Each extreme with the UTC time of its sample.
  for (const char* extreme : {"\"min\":{", "\"max\":{"}) {
    const std::string part = summary.substr(summary.find(extreme));
    EXPECT_EQ(JsonField(part, "utc").size(), std::string("2026-12-23T17:34:00.000Z").size()) << summary;
  }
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
  const std::string topics = "lab/" + OwnName("away") + "/";
  Subscriber live(broker.port(), topics + "#", "qelvo-test-" + OwnName("away"));
  ScratchDirectory dir;
  auto publisher = StartPublisher(broker.Url("lab"), OwnName("away"));
  ASSERT_NE(publisher, nullptr);
  // The subscription is in place once it sees the (retained) status.
  ASSERT_TRUE(live.WaitForLines(1, topics + "status"));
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
  ASSERT_TRUE(WaitForSamples(live, topics + "sample", 61));
  EXPECT_EQ(publisher->Finish(), 0u);
  ExpectSamplesMatchRows(UniqueSamples(live, topics + "sample"), dir.Read(dataFileName));
}

// Two simulations on one machine, neither with a source of its own: each
// publishes under a name of its own, the second one's with "-2".
TEST(PublishToBroker, TwoSimulationsOnOneMachineNeverShareTopics) {
  NEEDS_BROKER();
  Broker broker;
  ASSERT_TRUE(broker.Start());
  Subscriber live(broker.port(), "lab/#");
  ScratchDirectory dir;
  const std::string machine = "qelvo-test-" + std::to_string(getpid());
  // The subscription is in place once it sees another source's retained
  // availability.
  auto ready = StartPublisher(broker.Url("lab"), OwnName("ready"));
  ASSERT_TRUE(live.WaitForLines(1, "lab/" + OwnName("ready") + "/availability"));
  std::unique_ptr<MqttPublisher> publishers[2];
  for (auto& publisher : publishers) {
    PublishOptions options;
    options.url = broker.Url("lab");
    options.machine = machine;
    std::string why, warning;
    publisher = MqttPublisher::Start(options, why, warning);
    ASSERT_NE(publisher, nullptr) << why;
    EXPECT_EQ(publisher->Source(), "") << "no meter chosen yet";
  }
  for (auto& publisher : publishers) {
    SimHost host(WallTime{2026, 12, 23, 17, 50, 0, 0});
    SetSideChannel(publisher.get());
    RecordSimulation(host);
    SetSideChannel(nullptr);
  }
  EXPECT_EQ(publishers[0]->Source(), machine + "-sim");
  EXPECT_EQ(publishers[1]->Source(), machine + "-sim-2");
  for (auto& publisher : publishers) {
    EXPECT_EQ(publisher->Finish(), 0u);
    const std::string topics = "lab/" + publisher->Source() + "/";
    EXPECT_TRUE(WaitForSamples(live, topics + "sample", 61)) << topics;
    EXPECT_TRUE(Eventually([&] { return !live.Payloads(topics + "availability").empty() &&
                                        live.Payloads(topics + "availability").back() == "offline"; }));
    EXPECT_EQ(JsonField(live.Payloads(topics + "status").back(), "meter"), "Simulation");
    EXPECT_EQ(JsonField(live.Payloads(topics + "status").back(), "key"), "9");
  }
  publishers[0].reset();
  publishers[1].reset();
  // Nothing was published under the machine's name alone.
  for (const std::string& line : live.Lines())
    EXPECT_EQ(line.rfind("lab/" + machine + "/", 0), std::string::npos) << line;
  ready.reset();
}

// Home Assistant's discovery: a sensor of its own for each quantity the
// meter measures, announced once by its first sample, each config with its
// own unit and device class; a reading of no quantity announces nothing.
TEST(PublishToBroker, DiscoveryConfigOfEachQuantity) {
  NEEDS_BROKER();
  Broker broker;
  ASSERT_TRUE(broker.Start());
  const std::string source = OwnName("disc");
  const std::string configs = "homeassistant/sensor/qelvo_" + source + "/";
  Subscriber live(broker.port(), configs + "+/config");
  Subscriber availability(broker.port(), "lab/" + source + "/availability");
  auto publisher = StartPublisher(broker.Url("lab"), source, "homeassistant");
  ASSERT_NE(publisher, nullptr);
  ASSERT_TRUE(availability.WaitForLines(1));
  EXPECT_EQ(availability.Payloads("lab/" + source + "/availability").back(), "online");
  RunStatus status;
  status.state = RunState::Recording;
  status.meterKey = '7';
  status.meterName = "UT71x (UT71A-E, VC920/VC940/VC960)";
  publisher->Status(status);
  const struct {
    MeterQuantity quantity;
    const char* key;          // nullptr: no new config
    const char* deviceClass;  // "": none
    const char* unitOfMeasurement;
  } functions[] = {
      {Measured(0, BaseUnit::Volt, Quantity::Voltage), "voltage", "voltage", "V"},
      {Measured(-3, BaseUnit::Volt, Quantity::Voltage), nullptr, nullptr, nullptr},  // the same quantity
      {MeterQuantity{}, nullptr, nullptr, nullptr},  // no unit shown: no quantity
      {Measured(-3, BaseUnit::Ampere, Quantity::Current), "current", "current", "A"},
      {Measured(0, BaseUnit::Volt, Quantity::Voltage), nullptr, nullptr, nullptr},  // back to volts: announced already
      {OwnWord("?? "), nullptr, nullptr, nullptr},  // a meter's word of no known unit
      {Measured(3, BaseUnit::Ohm, Quantity::Resistance), "resistance", "", "\u03a9"},
      {Measured(-9, BaseUnit::Farad, Quantity::Capacitance), "capacitance", "", "F"},
      {Measured(3, BaseUnit::Hertz, Quantity::Frequency), "frequency", "frequency", "Hz"},
      {Measured(0, BaseUnit::Celsius, Quantity::Temperature), "temperature", "temperature", "\u00b0C"},
      {Measured(0, BaseUnit::Fahrenheit, Quantity::Temperature), "temperature_fahrenheit", "temperature", "\u00b0F"},
      {Measured(0, BaseUnit::Watt, Quantity::Power), "power", "power", "W"},
      {Measured(0, BaseUnit::Percent, Quantity::Percent), "percent", "", "%"},
      {Measured(0, BaseUnit::None, Quantity::Gain), "gain", "", ""},
      {Measured(-3, BaseUnit::Ampere, Quantity::Current), nullptr, nullptr, nullptr},
  };
  std::set<std::string> uniqueIds;
  std::size_t announced = 0;
  SampleNote sample;
  for (const auto& f : functions) {
    SCOPED_TRACE(UnitText(f.quantity));
    sample.value = " 1.5";
    Show(sample, f.quantity);
    publisher->Sample(sample);
    ++sample.number;
    if (f.key == nullptr) continue;
    ++announced;
    ASSERT_TRUE(live.WaitForLines(announced));
    const std::vector<std::string> config = live.Payloads(configs + f.key + "/config");
    ASSERT_EQ(config.size(), 1u);
    const std::string& json = config[0];
    EXPECT_EQ(JsonField(json, "device_class"), f.deviceClass) << json;
    EXPECT_EQ(JsonField(json, "unit_of_measurement"), f.unitOfMeasurement) << json;
    EXPECT_EQ(JsonField(json, "state_class"), "measurement") << json;
    const std::string id = "qelvo_" + source + "_" + f.key;
    EXPECT_EQ(JsonField(json, "unique_id"), id) << json;
    EXPECT_EQ(JsonField(json, "object_id"), id) << json;
    uniqueIds.insert(JsonField(json, "unique_id"));
    EXPECT_EQ(JsonField(json, "state_topic"), "lab/" + source + "/sample") << json;
    // The state is the base value of this quantity's samples only.
    const std::string quantity = std::string(f.key).substr(0, std::string(f.key).find('_'));
    EXPECT_NE(JsonField(json, "value_template").find("value_json.quantity == '" + quantity + "'"), std::string::npos)
        << json;
    if (*f.unitOfMeasurement != '\0') {
      EXPECT_NE(JsonField(json, "value_template").find("value_json.base_unit == '" + std::string(f.unitOfMeasurement) +
                                                       "'"),
                std::string::npos)
          << json;
    }
    EXPECT_EQ(JsonField(json, "availability_topic"), "lab/" + source + "/availability") << json;
    // One device, the source, holds every sensor.
    EXPECT_NE(json.find("\"identifiers\":[\"qelvo_" + source + "\"]"), std::string::npos) << json;
    EXPECT_EQ(JsonField(json, "model"), status.meterName) << json;
    EXPECT_EQ(JsonField(json, "manufacturer"), "Qelvo") << json;
    EXPECT_NE(json.find("\"origin\":{\"name\":\"Qelvo\",\"sw_version\":\"" QELVO_VERSION "\"}"), std::string::npos)
        << json;
  }
  EXPECT_EQ(uniqueIds.size(), announced);
  EXPECT_EQ(publisher->Finish(), 0u);
  EXPECT_EQ(live.Lines().size(), announced) << "each config was sent once";
  ASSERT_TRUE(availability.WaitForLines(2));
  EXPECT_EQ(availability.Payloads("lab/" + source + "/availability").back(), "offline");
}

// A broker that takes messages but no longer acknowledges them: the
// publisher holds at most its limit of unacknowledged messages, counts the
// samples beyond as not taken (a sample that would announce a quantity
// needs room for its config too), and takes samples again once the broker
// acknowledges; the summary still names the time of an extreme whose
// sample was not taken.
TEST(PublishToBroker, ABrokerThatDoesNotAcknowledgeHoldsAtMostTheLimit) {
  SilentBroker silent;
  ASSERT_TRUE(silent.Listening());
  const std::string source = OwnName("silent");
  const std::string topics = "lab/" + source + "/";
  auto publisher = StartPublisher(silent.Url("lab"), source, "ha");
  ASSERT_NE(publisher, nullptr);
  // The connection's "online" and status.
  ASSERT_TRUE(Eventually([&] { return publisher->InFlight() == 2; }));
  const std::int64_t limit = MqttPublisher::kQueueLimit;
  const std::int64_t beyond = 3 * limit;
  // The first sample brings the voltage config: after sample limit - 5 one
  // message more fits, too few for the current's config and its sample.
  const std::int64_t firstCurrent = limit - 4;
  const std::int64_t lowest = limit + 7;  // among the samples not taken
  SampleNote sample;
  for (std::int64_t n = 0; n < limit + beyond; ++n) {
    sample.number = static_cast<std::int32_t>(n);
    sample.elapsedSeconds = static_cast<std::int32_t>(n);
    Show(sample, n == firstCurrent ? Measured(-3, BaseUnit::Ampere, Quantity::Current)
                                   : Measured(0, BaseUnit::Volt, Quantity::Voltage));
    sample.value = n == lowest ? "-1.5" : " 1.5";
    sample.lowest = n == 0 || n == lowest;
    sample.highest = n == 0;
    publisher->Sample(sample);
    ASSERT_LE(publisher->InFlight(), limit) << "at sample " << n;
  }
  EXPECT_EQ(publisher->InFlight(), limit);
  silent.Acknowledge();
  ASSERT_TRUE(Eventually([&] { return publisher->InFlight() == 0; }));
  const std::size_t taken = silent.Payloads(topics + "sample").size();
  EXPECT_EQ(taken, static_cast<std::size_t>(limit - 3));
  EXPECT_EQ(silent.Payloads("ha/sensor/qelvo_" + source + "/voltage/config").size(), 1u);
  EXPECT_TRUE(silent.Payloads("ha/sensor/qelvo_" + source + "/current/config").empty());
  // Taken again, with the config it brings.
  sample.number = static_cast<std::int32_t>(limit + beyond);
  Show(sample, Measured(-3, BaseUnit::Ampere, Quantity::Current));
  sample.value = " 1.5";
  sample.lowest = sample.highest = false;
  publisher->Sample(sample);
  ASSERT_TRUE(Eventually([&] { return silent.Payloads(topics + "sample").size() == taken + 1; }));
  EXPECT_EQ(silent.Payloads("ha/sensor/qelvo_" + source + "/current/config").size(), 1u);
  SummaryNote summary;
  summary.minValue = "-1.5";
  summary.minAtSeconds = static_cast<std::int32_t>(lowest);
  summary.maxValue = " 1.5";
  summary.maxAtSeconds = 0;
  publisher->Summary(summary);
  ASSERT_TRUE(Eventually([&] { return !silent.Payloads(topics + "summary").empty(); }));
  const std::string json = silent.Payloads(topics + "summary").back();
  for (const char* extreme : {"\"min\":{", "\"max\":{"})
    EXPECT_EQ(JsonField(json.substr(json.find(extreme)), "utc").size(), std::string("2026-12-23T17:34:00.000Z").size())
        << json;
  const std::uint64_t notTaken = static_cast<std::uint64_t>(beyond + 3);
  EXPECT_EQ(publisher->Finish(), notTaken);
  EXPECT_EQ(JsonField(silent.Payloads(topics + "status").back(), "dropped"), std::to_string(notTaken));
}

// --- The qelvo command ---------------------------------------------------------------

struct Outcome {
  int status;
  std::string output;
};

Outcome RunCommand(const std::string& command) {
  Outcome outcome{-1, {}};
  FILE* pipe = popen((OwnEnvironmentCommand() + command + " 2>&1 </dev/null").c_str(), "r");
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
  const std::string source = OwnName("pty");
  const std::string topics = "lab/" + source + "/";
  Subscriber live(broker.port(), topics + "#");
  ScratchDirectory dir;
  Emulator meter({"--type", "metex"});
  {
    Session session({"--com1", meter.path, "--publish", broker.Url("lab"), "--publish-id", source}, dir.path());
    // The subscription is in place once it sees the (retained) status.
    ASSERT_TRUE(live.WaitForLines(1, topics + "status"));
    std::string missing;
    ASSERT_TRUE(session.StartMetexRecording({"1\r", "\r", "4\r", "1\r", "\r", "Pty\r"}, &missing)) << missing << session.Tail();
    ASSERT_TRUE(live.WaitForLines(3, topics + "sample"));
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
  ASSERT_TRUE(live.WaitForLines(1, topics + "summary"));
  ExpectSamplesMatchRows(UniqueSamples(live, topics + "sample"), dir.Read(name));
  const std::string status = live.Payloads(topics + "status").back();
  EXPECT_EQ(JsonField(status, "state"), "ended");
  EXPECT_EQ(JsonField(status, "port"), meter.path);
  EXPECT_EQ(JsonField(status, "meter"), "Metex 9600 Baud") << status;
  EXPECT_EQ(JsonField(status, "key"), "3") << status;
  const std::string summary = live.Payloads(topics + "summary").back();
  EXPECT_EQ(JsonField(summary, "meter"), "Metex 9600 Baud") << summary;
  EXPECT_NE(summary.find("Sekunden\",\"elapsed\":"), std::string::npos) << summary;
  EXPECT_EQ(JsonField(summary, "utc").size(), std::string("2026-12-23T17:34:00.000Z").size()) << summary;
  // Online while it ran, offline after the clean end: the "offline" may
  // come after the summary, so the test waits for it.
  EXPECT_TRUE(Eventually([&] {
    const auto said = live.Payloads(topics + "availability");
    return !said.empty() && said.back() == "offline";
  })) << live.Payloads(topics + "availability").size();
  ASSERT_FALSE(live.Payloads(topics + "availability").empty());
  EXPECT_EQ(live.Payloads(topics + "availability").front(), "online");
}

bool IsEmptyPayload(const std::string& payload) { return payload.empty() || payload == "(null)"; }

// A recording that a signal ends (SIGTERM), and one killed (SIGKILL): each
// leaves its source offline; each new recording clears the retained
// summary of the one before. The password taken from the environment is
// gone from the program's /proc/PID/environ.
TEST(PublishCommand, OfflineAfterEveryEnd) {
  NEEDS_BROKER();
  Broker broker;
  ASSERT_TRUE(broker.Start());
  const std::string source = OwnName("end");
  const std::string topics = "lab/" + source + "/";
  Subscriber live(broker.port(), topics + "#");
  ScratchDirectory dir;
  Emulator meter({"--type", "metex"});
  const std::vector<std::string> options = {"--com1", meter.path, "--publish", broker.Url("lab"), "--publish-id",
                                            source};
  {  // a first recording, ended cleanly, leaves its summary
    Session session(options, dir.path());
    std::string missing;
    ASSERT_TRUE(session.StartMetexRecording({"1\r", "\r", "4\r", "1\r", "\r", "End\r"}, &missing)) << missing;
    ASSERT_TRUE(live.WaitForLines(2, topics + "sample"));
    ASSERT_TRUE(session.EndRecording(&missing)) << missing << session.Tail();
    session.Type("e");
    ASSERT_TRUE(session.WaitFor("löschen?")) << session.Tail();
    session.Type("n");
    EXPECT_EQ(session.WaitExit(), 0) << session.Tail();
  }
  ASSERT_TRUE(live.WaitForLines(1, topics + "summary"));
  for (int signalNumber : {SIGTERM, SIGKILL}) {
    SCOPED_TRACE(signalNumber == SIGTERM ? "SIGTERM" : "SIGKILL");
    const std::size_t before = live.Payloads(topics + "availability").size();
    Emulator another({"--type", "metex"});
    std::vector<std::string> anotherOptions = options;
    anotherOptions[1] = another.path;
    Session session(anotherOptions, dir.path(),
                    {"/usr/bin/env", "QELVO_MQTT_USER=meter", "QELVO_MQTT_PASSWORD=pty-secret"});
    std::string missing;
    ASSERT_TRUE(session.StartMetexRecording({"1\r", "\r", "4\r", "1\r", "\r", "End\r"}, &missing)) << missing << session.Tail();
    ASSERT_TRUE(Eventually([&] { return JsonField(live.Payloads(topics + "status").back(), "state") == "recording"; }));
    ASSERT_TRUE(Eventually([&] { return live.Payloads(topics + "availability").size() > before; }));
    EXPECT_EQ(live.Payloads(topics + "availability").back(), "online");
    // The summary of the run before is gone once this one records.
    EXPECT_TRUE(IsEmptyPayload(live.Payloads(topics + "summary").back())) << live.Payloads(topics + "summary").back();
    std::ifstream environ("/proc/" + std::to_string(session.child.pid) + "/environ");
    const std::string environment((std::istreambuf_iterator<char>(environ)), std::istreambuf_iterator<char>());
    EXPECT_NE(environment.find("QELVO_MQTT_USER=meter"), std::string::npos) << "the environment was read";
    EXPECT_EQ(environment.find("pty-secret"), std::string::npos);
    kill(session.child.pid, signalNumber);
    ASSERT_TRUE(Eventually([&] { return live.Payloads(topics + "availability").back() == "offline"; }));
  }
  Subscriber later(broker.port(), topics + "+");
  ASSERT_TRUE(later.WaitForLines(1, topics + "availability"));
  EXPECT_EQ(later.Payloads(topics + "availability").back(), "offline");
}

// An autoranging meter that switches from mV to V: the row's value and
// unit as the display had them, the base value in volts throughout; Home
// Assistant learns one voltage sensor, whose config names the meter.
TEST(PublishCommand, AMeterSwitchingRangesOnOneScale) {
  NEEDS_BROKER();
  Broker broker;
  ASSERT_TRUE(broker.Start());
  Subscriber live(broker.port(), "#");
  ScratchDirectory dir;
  Emulator meter({"--type", "fs9922", "--curve", "list:0.25,2.5"});
  const std::string source = OwnName("ranges");
  const std::string topics = "lab/" + source + "/";
  {
    Session session({"--com1", meter.path, "--publish", broker.Url("lab"), "--publish-id", source,
                     "--publish-discovery=ha"},
                    dir.path());
    std::string missing;
    ASSERT_TRUE(session.StartMeterRecording({"1\r", "\r", "4\r", "1\r", "l", "Neu\r"}, "5", &missing))
        << missing << session.Tail();
    ASSERT_TRUE(live.WaitForLines(6, topics + "sample")) << session.Tail();
    // The meter shows its two values frame by frame, and a sample takes the
    // newest frame of its second: which range a sample gets depends on the
    // moment, so the recording runs until both have been sampled.
    auto bothRanges = [&] {
      std::set<std::string> seen;
      for (const std::string& sample : live.Payloads(topics + "sample")) seen.insert(JsonField(sample, "unit"));
      return seen.count("mV") > 0 && seen.count("V") > 0;
    };
    ASSERT_TRUE(session.WaitUntil(bothRanges)) << session.Tail();
    ASSERT_TRUE(session.EndRecording(&missing)) << missing << session.Tail();
    session.Type("e");
    ASSERT_TRUE(session.WaitFor("löschen")) << session.Tail();
    session.Type("n");
    ASSERT_EQ(session.WaitExit(), 0) << session.Tail();
  }
  std::set<std::string> units;
  for (const std::string& sample : live.Payloads(topics + "sample")) {
    const std::string unit = JsonField(sample, "unit");
    units.insert(unit);
    EXPECT_EQ(JsonField(sample, "base_unit"), "V") << sample;
    EXPECT_EQ(JsonField(sample, "quantity"), "voltage") << sample;
    EXPECT_EQ(JsonField(sample, "base"), unit == "mV" ? "0.25" : "2.5") << sample;
    EXPECT_EQ(JsonField(sample, "value"), unit == "mV" ? "250" : "2.5") << sample;
  }
  EXPECT_EQ(units, (std::set<std::string>{"mV", "V"}));
  const std::vector<std::string> configs = live.Payloads("ha/sensor/qelvo_" + source + "/voltage/config");
  ASSERT_EQ(configs.size(), 1u) << "mV and V are one quantity";
  EXPECT_EQ(JsonField(configs[0], "unique_id"), "qelvo_" + source + "_voltage") << configs[0];
  EXPECT_EQ(JsonField(configs[0], "device_class"), "voltage") << configs[0];
  EXPECT_EQ(JsonField(configs[0], "unit_of_measurement"), "V") << configs[0];
  EXPECT_EQ(JsonField(configs[0], "state_topic"), topics + "sample") << configs[0];
  EXPECT_EQ(JsonField(configs[0], "availability_topic"), topics + "availability") << configs[0];
  EXPECT_EQ(JsonField(configs[0], "model"), "UT61B/C/D (FS9922)") << configs[0];
  EXPECT_EQ(JsonField(live.Payloads(topics + "status").back(), "meter"), "UT61B/C/D (FS9922)");
  EXPECT_TRUE(Eventually([&] { return live.Payloads(topics + "availability").back() == "offline"; }));
  std::size_t announced = 0;
  for (const std::string& line : live.Lines()) announced += line.rfind("ha/", 0) == 0 ? 1 : 0;
  EXPECT_EQ(announced, 1u) << "one sensor, announced once";
}

}  // namespace
