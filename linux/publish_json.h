// The messages a recording publishes, as JSON (UTF-8): its status, each
// sample and the summary, the program's code page 437 texts turned into
// JSON strings and its number texts into JSON numbers.
#pragma once

#include <cstdint>
#include <string>

#include "pc/side_channel.h"

std::string StatusJson(const RunStatus& status, std::uint64_t dropped);
std::string SampleJson(const SampleNote& sample, const std::string& utc);
std::string SummaryJson(const SummaryNote& summary);
// The current UTC time as ISO 8601 with milliseconds.
std::string UtcNow();
