#pragma once

// Requests, responses and socket handlers as the routes see them, free of transport types.

#include <map>
#include <memory>
#include <string_view>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/failure.h"
#include "core/json_io.h"

namespace agentry::http {

// A request as the routes see it: no transport types.
struct Request {
  std::string method;
  std::string path;                      // as sent, still percent-encoded
  std::multimap<std::string, std::string> query;  // decoded
  std::map<std::string, std::string> headers;     // lower-case names
  std::string body;
  std::map<std::string, std::string> params;      // from the route's {placeholders}
  std::string directory;                 // chosen by query, header or the server's folder

  std::optional<std::string> query_value(const std::string& name) const;
  std::optional<std::string> header(const std::string& name) const;
  const std::string& param(const std::string& name) const { return params.at(name); }
};

// The transport's end of an accepted WebSocket. Neither call blocks: text is queued and sent
// in order; close goes out after what was queued.
class SocketPeer {
 public:
  virtual ~SocketPeer() = default;
  virtual void send_text(std::string text) = 0;
  virtual void close(int code) = 0;
  // Bytes given to `send_text` and not yet written to the connection.
  virtual std::size_t backlog() const = 0;
  // Ends the connection at once, without a close frame; what is queued is dropped.
  virtual void drop() = 0;
};

// What a route puts in its reply to take a WebSocket upgrade. The transport calls it on the
// connection's I/O strand: `open` once accepted, `message` per frame (text or binary),
// `written` after each frame it wrote out (the peer's backlog shrank), and `closed` once when
// the socket ends either way.
class SocketHandler {
 public:
  virtual ~SocketHandler() = default;
  virtual void open(std::shared_ptr<SocketPeer> peer) = 0;
  virtual void message(std::string_view data) = 0;
  virtual void written() {}
  virtual void closed() = 0;
};

struct Response {
  int status = 200;
  std::string content_type = "application/json";
  std::string body;
  // Sent instead of `body` when set: a body that outlives the request (kept elsewhere), not copied.
  std::shared_ptr<const std::string> shared_body;
  std::vector<std::pair<std::string, std::string>> headers;
  bool event_stream = false;  // the transport turns this request into the event stream
  std::shared_ptr<SocketHandler> upgrade;  // the transport accepts the WebSocket with this
};

Response json_reply(const json& value, int status = 200);
Response text_reply(int status, std::string text);
// {name, data:{message, ...}}
Response error_reply(const Failure& failure);
Response not_found_reply(const std::string& message);

// The body as JSON: an empty body is `fallback`; malformed JSON is a 400 failure.
Outcome<json> body_json(const Request& request, json fallback = json::object());

// "%41" -> "A"; nullopt for a broken escape.
std::optional<std::string> percent_decode(std::string_view text, bool plus_is_space = false);

// Splits "a=1&b=x%20y" into decoded pairs.
std::multimap<std::string, std::string> parse_query(std::string_view query);

// Query `directory`, else header `x-agentry-directory` (percent-decoded when it decodes),
// else `fallback`.
std::string select_directory(const Request& request, const std::string& fallback);

}  // namespace agentry::http
