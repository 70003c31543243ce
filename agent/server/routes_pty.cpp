/*
 * Serves terminals over HTTP and WebSocket. The plain routes check the body's fields and pass
 * typed values to the PtyService. The connect route answers with a TerminalSocket instead of a
 * body; once the socket opens, it attaches to the terminal by id, output leaves through a
 * PeerAdapter and incoming frames are written to the terminal. The service is held by reference,
 * so it must outlive the router and the open sockets.
 */
#include "server/routes.h"

#include "pty/pty_service.h"

namespace agentry::http {
namespace {

// The terminal's side of one WebSocket: output to the socket, frames to the terminal.
class TerminalSocket : public SocketHandler, public std::enable_shared_from_this<TerminalSocket> {
 public:
  TerminalSocket(pty::PtyService& service, std::string id) : service_(service), id_(std::move(id)) {}

  void open(std::shared_ptr<SocketPeer> peer) override {
    auto attached = service_.attach(id_, std::make_shared<PeerAdapter>(peer));
    if (!attached) return peer->close(1000);  // deleted between the upgrade and now
    attachment_ = std::move(*attached);
  }
  // Input goes by id through the service, so it does not depend on attachment_ being set.
  void message(std::string_view data) override { service_.write(id_, data); }
  void written() override {
    // Null when the attach failed, and again after closed(): a write already under way can still
    // finish once the socket has ended.
    if (attachment_) attachment_->written();
  }
  void closed() override { attachment_.reset(); }

 private:
  struct PeerAdapter : pty::Peer {
    explicit PeerAdapter(std::shared_ptr<SocketPeer> p) : peer(std::move(p)) {}
    void send_text(std::string text) override { peer->send_text(std::move(text)); }
    void close(int code) override { peer->close(code); }
    std::size_t backlog() const override { return peer->backlog(); }
    void drop() override { peer->drop(); }
    std::shared_ptr<SocketPeer> peer;
  };

  pty::PtyService& service_;
  std::string id_;
  std::shared_ptr<pty::Attachment> attachment_;
};

// Accepts whole numbers from 0 to 1,000,000 and gives nullopt for the rest: a missing key, 24.0,
// -1 or 1000001. Reading as long long lets the range check come before the narrowing to int.
std::optional<int> int_member(const json& object, const char* name) {
  if (!object.is_object() || !object.contains(name) || !object[name].is_number_integer()) return std::nullopt;
  const auto value = object[name].get<long long>();
  if (value < 0 || value > 1'000'000) return std::nullopt;
  return static_cast<int>(value);
}

}  // namespace

void add_pty_routes(Router& router, pty::PtyService& service) {
  router.add("GET", "/pty", [&service](Request&) { return json_reply(service.list()); });
  router.add("POST", "/pty", [&service](Request& req) {
    auto body = body_json(req);
    if (!body) return error_reply(body.error());
    if (!body->is_object()) return error_reply(bad_request("The body must be an object"));
    pty::PtySpec spec;
    spec.directory = req.directory;
    // A member of the wrong type throws, so `"title": 5` or a number inside args ends in the one
    // reply below. A missing member does not throw: the text fields become empty, and args and env
    // keep what PtySpec gives them.
    try {
      spec.title = body->value("title", "");
      spec.command = body->value("command", "");
      spec.cwd = body->value("cwd", "");
      if (body->contains("args")) spec.args = (*body)["args"].get<std::vector<std::string>>();
      if (body->contains("env")) spec.env = (*body)["env"].get<std::map<std::string, std::string>>();
    } catch (const json::exception&) {
      return error_reply(bad_request("title, command and cwd are text, args a list of text, env an object of text"));
    }
    return reply(service.create(spec));
  });
  router.add("GET", "/pty/{id}", [&service](Request& req) { return reply(service.get(req.param("id"))); });
  router.add("PUT", "/pty/{id}", [&service](Request& req) {
    auto body = body_json(req);
    if (!body) return error_reply(body.error());
    // Stays empty when the request leaves it out, like rows and cols, so the service can tell "not
    // given" from a value.
    std::optional<std::string> title;
    if (body->is_object() && body->contains("title")) {
      if (!(*body)["title"].is_string()) return error_reply(bad_request("title must be text"));
      title = (*body)["title"].get<std::string>();
    }
    std::optional<int> rows, cols;
    if (body->is_object() && body->contains("size")) {
      const json& size = (*body)["size"];
      rows = int_member(size, "rows");
      cols = int_member(size, "cols");
      // The two go together: a size of {"rows": 24} alone is refused.
      if (!rows || !cols) return error_reply(bad_request("size needs whole-number rows and cols"));
    }
    return reply(service.update(req.param("id"), title, rows, cols));
  });
  router.add("DELETE", "/pty/{id}", [&service](Request& req) { return reply(service.remove(req.param("id"))); });
  router.add("GET", "/pty/{id}/connect", [&service](Request& req) {
    // An unknown id is refused before the handshake, so the page starts a new terminal.
    if (!service.exists(req.param("id"))) return error_reply(not_found("Terminal not found: " + req.param("id")));
    Response r;
    // Nothing is attached yet; that waits for open(), after the handshake.
    r.upgrade = std::make_shared<TerminalSocket>(service, req.param("id"));
    return r;
  });
}

}  // namespace agentry::http
