/*
 * Turns a byte stream cut at arbitrary points into server-sent event payloads. Bytes collect in
 * pending_ until a line end, each finished line is sorted by its field name, and a blank line
 * hands the joined data to the callback. State lives on between feed() calls, so finish() must
 * follow the last piece to release what is left.
 */
#include "agentry/llm/sse_parser.h"

namespace agentry::llm {

void SseParser::feed(std::string_view bytes, const OnData& on_data) {
  for (char c : bytes) {
    if (skip_lf_) {
      skip_lf_ = false;
      if (c == '\n') continue;
    }
    if (c == '\r' || c == '\n') {
      // A CR may be followed by an LF in the next piece; that LF belongs to the same line end.
      skip_lf_ = c == '\r';
      std::string text;
      text.swap(pending_);
      line(text, on_data);
      continue;
    }
    pending_.push_back(c);
  }
}

void SseParser::finish(const OnData& on_data) {
  if (!pending_.empty()) {
    std::string text;
    text.swap(pending_);
    line(text, on_data);
  }
  dispatch(on_data);
}

void SseParser::line(std::string_view text, const OnData& on_data) {
  if (text.empty()) {
    dispatch(on_data);
    return;
  }
  if (text.front() == ':') return;  // comment, e.g. a keep-alive
  auto colon = text.find(':');
  std::string_view field = text.substr(0, colon);
  std::string_view value;
  if (colon != std::string_view::npos) {
    value = text.substr(colon + 1);
    if (!value.empty() && value.front() == ' ') value.remove_prefix(1);
  }
  if (field == "data") {
    saw_field_ = true;
    // Testing has_data_ rather than data_ lets an empty first data line count: an empty one
    // followed by "b" gives "\nb".
    if (has_data_) data_.push_back('\n');
    data_.append(value);
    has_data_ = true;
  } else if (field == "event" || field == "id" || field == "retry") {
    saw_field_ = true;
  }
}

void SseParser::dispatch(const OnData& on_data) {
  if (!has_data_) return;
  std::string data;
  data.swap(data_);
  has_data_ = false;
  on_data(data);
}

}  // namespace agentry::llm
