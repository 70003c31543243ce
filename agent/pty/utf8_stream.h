#pragma once

// Valid UTF-8 out of a byte stream cut at arbitrary points.

#include <string>
#include <string_view>

namespace agentry::pty {

// Turns a byte stream cut at arbitrary points into valid UTF-8 pieces: a sequence split across
// reads is held back until the rest arrives, and bytes that can never form a code point
// become U+FFFD. A WebSocket text frame must be valid UTF-8, or the browser drops the socket.
class Utf8Stream {
 public:
  // The complete code points so far; an unfinished sequence at the end is kept.
  std::string feed(std::string_view bytes);
  // What is held back, as U+FFFD (the stream ended inside a sequence).
  std::string finish();

 private:
  std::string pending_;
};

}  // namespace agentry::pty
