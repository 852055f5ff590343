// Evaluation of the 14-character text replies of the Metex meters.
#include "acquisition/metex_reply.h"

#include "text/format.h"

namespace {

// Characters from position `first` (from 1) on, at most `count`; shorter or
// empty when the text ends before.
Text Mid(const Text& text, std::size_t first, std::size_t count) {
  if (first > text.size()) return {};
  return text.substr(first - 1, count);
}

bool ValidValueText(const Text& valueText) {
  static const Text allowed = "0123456789 .-";
  for (char c : valueText) {
    if (allowed.find(c) == Text::npos) return false;
  }
  return true;
}

}  // namespace

MetexReply ParseMetexReply(const Text& collected, const Text& previousRaw) {
  MetexReply reply;
  reply.raw = collected.size() >= kMetexReplyLength ? collected.substr(collected.size() - kMetexReplyLength)
                                                    : previousRaw;
  reply.mode = Mid(reply.raw, 1, 3);
  const Text valueText = Mid(reply.raw, 4, 6);
  reply.unit = Mid(reply.raw, 11, 3);
  static const Text blankField = "   ";
  if (reply.mode == blankField || reply.unit == blankField) {
    reply.kind = MetexReplyCase::BlankField;
  } else if (!ValidValueText(valueText)) {
    reply.kind = MetexReplyCase::InvalidValue;
  } else {
    reply.kind = MetexReplyCase::Valid;
    reply.value = static_cast<float>(TextToNumber(valueText));
  }
  return reply;
}

FrameSearch FindMetexReply(std::string_view bytes, FrameSearchKind) {
  FrameSearch search;
  const std::size_t end = bytes.find('\r');
  if (end != std::string_view::npos) {
    search.whole = true;
    search.length = end + 1;
  } else {
    search.begun = !bytes.empty();
  }
  return search;
}

FrameReading ReadMetexReply(std::string_view frame, const Text& previousRaw) {
  const MetexReply reply = ParseMetexReply(Text(frame), previousRaw);
  FrameReading reading;
  switch (reply.kind) {
    case MetexReplyCase::BlankField: reading.use = FrameUse::NoValue; break;
    case MetexReplyCase::InvalidValue: reading.use = FrameUse::AskAgain; break;
    case MetexReplyCase::Valid: reading.use = FrameUse::Value; break;
  }
  reading.value = reply.value;
  reading.mode = reply.mode;
  reading.unit = reply.unit;
  reading.raw = reply.raw;
  return reading;
}
