// The messages a recording publishes, as JSON (UTF-8): its status, each
// sample and the summary, the program's code page 437 texts turned into
// JSON strings and its number texts into JSON numbers.
#pragma once

#include <cstdint>
#include <string>

#include "linux/publish_units.h"
#include "pc/side_channel.h"

std::string StatusJson(const RunStatus& status, std::uint64_t dropped);
// With the reading in its base unit beside the row's value and unit.
std::string SampleJson(const SampleNote& sample, const std::string& utc);
// The UTC times of the samples the extremes were taken at; empty: unknown.
struct SummaryTimes {
  std::string minUtc, maxUtc;
};
// Names the meter of `status`, the run the summary ends.
std::string SummaryJson(const SummaryNote& summary, const RunStatus& status, const SummaryTimes& times);

// A Home Assistant MQTT discovery config: one sensor of `source` for the
// quantity `base` measures (which it must name: a key of its own), its own entity beside
// those of the source's other quantities. Its state is the base value of
// the samples of that quantity only: the others render empty, which a
// numeric sensor ignores, so a turn of the function switch neither changes
// the entity's unit nor hands it another quantity's value.
struct DiscoveryNote {
  std::string source;
  std::string sampleTopic, availabilityTopic;
  std::string meterName;  // UTF-8; empty when none yet
};
std::string DiscoveryJson(const DiscoveryNote& note, const PublishedUnit& base);
// The sensor a base unit is announced as: its quantity ("voltage"), with
// the unit where a quantity has two ("temperature_fahrenheit"); empty for
// a reading of no quantity, which is announced as none.
std::string DiscoveryKey(const PublishedUnit& base);
// The discovery topic of that sensor under `prefix`:
// <prefix>/sensor/qelvo_<source>/<key>/config, the source's characters
// beyond letters, digits, - and _ as _.
std::string DiscoveryTopic(const std::string& prefix, const std::string& source, const PublishedUnit& base);
// The current UTC time as ISO 8601 with milliseconds.
std::string UtcNow();
