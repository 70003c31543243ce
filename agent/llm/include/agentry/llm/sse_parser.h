#pragma once

// Server-sent events parsed from bytes cut anywhere.

#include <functional>
#include <string>
#include <string_view>

namespace agentry::llm {

// Incremental parser for a server-sent event stream. Bytes arrive in arbitrary pieces; every
// complete event's data (multi-line data joined with "\n") is handed to the callback.
class SseParser {
 public:
  using OnData = std::function<void(std::string_view data)>;

  void feed(std::string_view bytes, const OnData& on_data);
  // End of stream: an event that was not closed by a blank line still counts.
  void finish(const OnData& on_data);

  // Whether anything that looks like a server-sent event field has been seen.
  bool saw_field() const { return saw_field_; }

 private:
  void line(std::string_view text, const OnData& on_data);
  void dispatch(const OnData& on_data);

  std::string pending_;
  std::string data_;
  bool has_data_ = false;
  bool saw_field_ = false;
  bool skip_lf_ = false;
};

}  // namespace agentry::llm
