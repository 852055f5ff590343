#include "linux/publish_json.h"

#include <time.h>

#include <charconv>
#include <string_view>

#include "text/format.h"
#include "text/text.h"

namespace {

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
  // A value already in JSON (a number, an array).
  JsonObject& Raw(const char* name, const std::string& json) { return Object(name, json); }
  JsonObject& StringOrNull(const char* name, const char* utf8) {
    if (utf8 == nullptr) return Null(name);
    return String(name, utf8);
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

std::string JsonString(const std::string& utf8) {
  std::string out;
  AppendJsonString(out, utf8);
  return out;
}

// The meter by its name in the meter table and by its key in the menu: a
// digit key as a number (0 before a meter is chosen), a letter as a
// one-character string.
JsonObject& AppendMeter(JsonObject& json, const RunStatus& status) {
  json.StringOrNull("meter", status.meterName.empty() ? nullptr : status.meterName.c_str());
  const char key = status.meterKey;
  if (key >= 'A' && key <= 'Z') return json.String("key", std::string(1, key));
  return json.Integer("key", key >= '0' && key <= '9' ? key - '0' : 0);
}

}  // namespace

std::string StatusJson(const RunStatus& status, std::uint64_t dropped) {
  JsonObject json;
  json.String("state", StateName(status.state));
  if (status.dataFile.empty()) {
    json.Null("file");
  } else {
    json.Text("file", status.dataFile);
  }
  json.Text("title", status.title).Integer("interval", status.intervalSeconds).Integer("runTime", status.runSeconds);
  return AppendMeter(json, status)
      .String("port", status.portDevice)
      .Integer("dropped", static_cast<std::int64_t>(dropped))
      .Done();
}

std::string SampleJson(const SampleNote& sample, const std::string& utc) {
  const PublishedUnit base = PublishedUnitOf(sample.quantity);
  std::string value;
  AppendJsonNumberText(value, sample.value);
  return JsonObject()
      .Integer("n", sample.number)
      .Text("file", sample.dataFile)
      .Text("time", sample.time)
      .String("utc", utc)
      .Integer("elapsed", sample.elapsedSeconds)
      .Raw("value", value)
      .Text("mode", sample.mode)
      .Text("unit", sample.unit)
      .Raw("base", ShiftedNumber(value, base.exponent))
      .StringOrNull("base_unit", base.unit)
      .StringOrNull("quantity", base.quantity)
      .Done();
}

std::string SummaryJson(const SummaryNote& summary, const RunStatus& status, const SummaryTimes& times) {
  auto extreme = [](const ::Text& value, const ::Text& at, std::int32_t seconds, const std::string& utc) {
    return JsonObject()
        .NumberText("value", value)
        .Text("at", at)
        .Integer("elapsed", seconds)
        .StringOrNull("utc", utc.empty() ? nullptr : utc.c_str())
        .Done();
  };
  JsonObject json;
  json.Text("file", summary.dataFile);
  return AppendMeter(json, status)
      .Object("min", extreme(summary.minValue, summary.minAt, summary.minAtSeconds, times.minUtc))
      .Object("max", extreme(summary.maxValue, summary.maxAt, summary.maxAtSeconds, times.maxUtc))
      .NumberText("mean", summary.meanValue)
      .Done();
}

namespace {

// Home Assistant's device class and unit of measurement for a quantity;
// resistance, capacitance, the duty cycle and hFE have no class there.
struct HomeAssistantClass {
  const char* quantity;
  const char* deviceClass;
};
constexpr HomeAssistantClass kHomeAssistantClasses[] = {
    {"voltage", "voltage"},     {"current", "current"}, {"frequency", "frequency"},
    {"temperature", "temperature"}, {"power", "power"},
};

const char* DeviceClassOf(const char* quantity) {
  if (quantity == nullptr) return nullptr;
  for (const HomeAssistantClass& c : kHomeAssistantClasses)
    if (std::string_view(c.quantity) == quantity) return c.deviceClass;
  return nullptr;
}

std::string IdOf(const std::string& source) {
  std::string id = "qelvo_";
  for (char c : source) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                       c == '_';
    id += plain ? c : '_';
  }
  return id;
}

}  // namespace

std::string DiscoveryKey(const PublishedUnit& base) {
  if (base.quantity == nullptr) return {};
  // Temperature comes in two units: each is a sensor of its own, so that
  // neither's history changes unit.
  if (base.unit != nullptr && std::string_view(base.unit) == "\xC2\xB0" "F") return "temperature_fahrenheit";
  return base.quantity;
}

std::string DiscoveryTopic(const std::string& prefix, const std::string& source, const PublishedUnit& base) {
  return prefix + "/sensor/" + IdOf(source) + "/" + DiscoveryKey(base) + "/config";
}

std::string DiscoveryJson(const DiscoveryNote& note, const PublishedUnit& base) {
  const std::string device = IdOf(note.source);
  const std::string key = DiscoveryKey(base);
  const std::string id = device + "_" + key;
  JsonObject deviceJson;
  deviceJson.Raw("identifiers", "[" + JsonString(device) + "]")
      .String("name", "Qelvo " + note.source)
      .String("manufacturer", "Qelvo")
      .StringOrNull("model", note.meterName.empty() ? nullptr : note.meterName.c_str());
  const std::string origin = JsonObject().String("name", "Qelvo").String("sw_version", QELVO_VERSION).Done();
  // The samples of this quantity in this unit; the others render empty.
  std::string selected = "value_json.quantity == '" + std::string(base.quantity) + "'";
  if (base.unit != nullptr) selected += " and value_json.base_unit == '" + std::string(base.unit) + "'";
  JsonObject json;
  json.String("name", base.unit != nullptr && key != base.quantity ? key.substr(0, key.find('_')) + " (" + base.unit + ")"
                                                                    : key)
      .String("unique_id", id)
      .String("object_id", id)
      .String("state_topic", note.sampleTopic)
      .String("value_template", "{% if " + selected + " %}{{ value_json.base }}{% endif %}")
      .String("availability_topic", note.availabilityTopic)
      .String("payload_available", "online")
      .String("payload_not_available", "offline")
      .String("state_class", "measurement");
  if (const char* deviceClass = DeviceClassOf(base.quantity); deviceClass != nullptr)
    json.String("device_class", deviceClass);
  if (base.unit != nullptr) json.String("unit_of_measurement", base.unit);
  return json.Object("device", deviceJson.Done()).Object("origin", origin).Done();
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
