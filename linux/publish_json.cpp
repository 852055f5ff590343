#include "linux/publish_json.h"

#include <time.h>

#include <charconv>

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
