#include <utility>  // before Asio: Boost 1.74 uses std::exchange without including it

#include "server/http_server.h"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <malloc.h>

#include <algorithm>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "core/event_bus.h"
#include "server/event_stream.h"
#include "server/websocket.h"
#include "server/worker_pool.h"
#include "zentil/common/text.h"
#include "zentil/common/log.h"

namespace agentry::http {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace bhttp = beast::http;
using tcp = net::ip::tcp;

struct Shared {
  explicit Shared(ServerOptions o)
      : options(std::move(o)),
        workers(static_cast<std::size_t>(std::max(1, options.workers)),
                static_cast<std::size_t>(std::max(options.workers, options.max_workers)),
                std::chrono::seconds(30)) {}
  ServerOptions options;
  // Handlers block (disk, git, the database); they run here so the I/O threads stay free to
  // answer health probes and feed event streams.
  WorkerPool workers;
  std::mutex mutex;
  std::shared_ptr<Backend> backend;

  std::shared_ptr<Backend> current() {
    std::lock_guard lock(mutex);
    return backend;
  }
};

// Answers that never block, given on the I/O thread: they stay quick even while every worker
// is busy with handlers that hang.
constexpr std::size_t kTrimAfterBytes = 1024 * 1024;

bool answers_inline(const Request& req) {
  return req.method == "OPTIONS" ||
         (req.method == "GET" && (req.path == "/global/health" || req.path == "/global/event"));
}

// Bytes the fields of a message take on the wire ("name: value\r\n").
std::size_t field_bytes(const bhttp::fields& fields) {
  std::size_t total = 0;
  for (const auto& f : fields) total += f.name_string().size() + f.value().size() + 4;
  return total;
}

// Only a lone "chunked" is understood: any other coding (gzip, deflate, a repeated chunked)
// would be read as something it is not.
std::optional<Response> refuse_transfer_coding(const bhttp::fields& fields) {
  std::vector<std::string> codings;
  std::string shown;
  for (const auto& f : fields) {
    if (f.name() != bhttp::field::transfer_encoding) continue;
    const std::string value(f.value());
    shown += (shown.empty() ? "" : ", ") + value;
    std::size_t pos = 0;
    while (pos <= value.size()) {
      auto end = value.find(',', pos);
      if (end == std::string::npos) end = value.size();
      const std::string token =
          zentil::text::ascii_lower(zentil::text::trim(std::string_view(value).substr(pos, end - pos)));
      if (!token.empty()) codings.push_back(token);
      pos = end + 1;
    }
  }
  if (shown.empty() || (codings.size() == 1 && codings[0] == "chunked")) return std::nullopt;
  return error_reply({501, "NotImplementedError", "Transfer coding not supported: " + shown});
}

Response too_large_head() {
  return error_reply({431, "RequestHeaderFieldsTooLargeError",
                      "The request's header or trailer fields are too large"});
}

Request to_request(bhttp::request<bhttp::string_body>& msg) {
  Request req;
  req.method = std::string(msg.method_string());
  const std::string target(msg.target());
  const auto question = target.find('?');
  req.path = target.substr(0, question);
  if (question != std::string::npos) req.query = parse_query(std::string_view(target).substr(question + 1));
  for (const auto& field : msg) {
    std::string name = zentil::text::ascii_lower(std::string(field.name_string()));
    req.headers[name] = std::string(field.value());
  }
  req.body = std::move(msg.body());
  return req;
}

Response handle(Shared& shared, Request& req) {
  const auto& policy = shared.options.access;
  if (auto refusal = policy.refuse(req)) {
    add_cors_headers(policy, req, *refusal);
    return *refusal;
  }
  if (req.method == "OPTIONS") return preflight_reply(policy, req);
  Response res;
  if (auto backend = shared.current()) {
    req.directory = select_directory(req, backend->default_directory());
    res = backend->handle(req);
  } else if (req.path == "/global/health") {
    res = json_reply({{"healthy", false}, {"message", "starting"}}, 503);
  } else {
    res = error_reply({503, "ServerStartingError", "The server is still starting"});
  }
  add_cors_headers(policy, req, res);
  return res;
}

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(tcp::socket&& socket, std::shared_ptr<Shared> shared)
      : stream_(std::move(socket)), shared_(std::move(shared)) {}

  void run() {
    net::dispatch(stream_.get_executor(),
                  beast::bind_front_handler(&Connection::read, shared_from_this()));
  }

 private:
  // Parsing is driven here, not by http::async_read, so that whatever Beast throws while it
  // stores fields (a trailer name or value over 64 KiB) becomes a 400 for this connection only.
  void read() {
    parser_.emplace();
    parser_->body_limit(shared_->options.max_body);
    parser_->header_limit(static_cast<std::uint32_t>(shared_->options.max_header));
    header_checked_ = false;
    stream_.expires_after(shared_->options.idle_timeout);
    parse();  // pipelined bytes may hold the next request already
  }

  // The buffer holds only what the parser has not taken yet: a header or trailer section in
  // progress. Capping it at the header limit bounds trailers as headers are bounded.
  void read_more() {
    const std::size_t limit = shared_->options.max_header;
    if (buffer_.size() >= limit) return refuse(too_large_head());
    auto space = buffer_.prepare(std::min<std::size_t>(64 * 1024, limit - buffer_.size()));
    stream_.async_read_some(space, beast::bind_front_handler(&Connection::on_bytes, shared_from_this()));
  }

  void on_bytes(beast::error_code ec, std::size_t n) {
    buffer_.commit(n);
    if (ec == net::error::eof && parser_->got_some()) {
      parser_->put_eof(ec);
      if (!ec && parser_->is_done()) return on_message();
      return refuse(error_reply(bad_request("Malformed HTTP request: the request ended early")));
    }
    if (ec) return close();
    parse();
  }

  void parse() {
    for (;;) {
      beast::error_code ec;
      std::size_t used = 0;
      try {
        used = parser_->put(buffer_.data(), ec);
      } catch (const std::exception& e) {
        return refuse(error_reply(bad_request(std::string("Malformed HTTP request: ") + e.what())));
      }
      buffer_.consume(used);
      if (ec == bhttp::error::need_more) return read_more();
      if (ec == bhttp::error::body_limit)
        return refuse(error_reply({413, "PayloadTooLargeError", "The request body is too large"}));
      if (ec == bhttp::error::header_limit) return refuse(too_large_head());
      if (ec) return refuse(error_reply(bad_request("Malformed HTTP request: " + ec.message())));
      if (!header_checked_ && parser_->is_header_done()) {
        header_checked_ = true;
        if (auto refusal = refuse_transfer_coding(parser_->get())) return refuse(std::move(*refusal));
      }
      if (parser_->is_done()) {
        // Trailer fields join the header's: together they stay within the header limit.
        if (field_bytes(parser_->get()) > shared_->options.max_header) return refuse(too_large_head());
        return on_message();
      }
      if (used == 0) return read_more();
    }
  }

  void on_message() {
    auto msg = parser_->release();
    const bool keep_alive = msg.keep_alive();
    // The handshake is answered from the request as received, once a route takes it.
    if (is_websocket_upgrade(msg))
      upgrade_ = std::make_shared<bhttp::request<bhttp::string_body>>(msg);
    else
      upgrade_.reset();
    auto req = std::make_shared<Request>(to_request(msg));
    if (answers_inline(*req)) return finish(*req, handle(*shared_, *req), keep_alive);
    shared_->workers.post([self = shared_from_this(), req, keep_alive] {
      auto res = std::make_shared<Response>(handle(*self->shared_, *req));
      net::post(self->stream_.get_executor(),
                [self, req, res, keep_alive] { self->finish(*req, std::move(*res), keep_alive); });
    });
  }

  void finish(const Request& req, Response res, bool keep_alive) {
    if (res.upgrade) {
      if (upgrade_) {
        auto request = std::move(*upgrade_);
        upgrade_.reset();
        return start_websocket(std::move(stream_), std::move(request), std::move(res.upgrade));
      }
      res = error_reply({426, "UpgradeRequiredError", "This path takes a WebSocket connection"});
      res.headers.emplace_back("Upgrade", "websocket");
    }
    if (res.event_stream) {
      auto backend = shared_->current();
      auto* bus = backend ? backend->events() : nullptr;
      if (bus != nullptr) {
        stream_.expires_never();
        EventStreamOptions options{shared_->options.heartbeat, shared_->options.max_subscriber_backlog,
                                   shared_->options.write_timeout};
        start_event_stream(stream_.release_socket(), *bus, req.header("last-event-id"), res.headers,
                           options);
        return;
      }
      res = error_reply({503, "ServerStartingError", "The server is still starting"});
    }
    send(std::move(res), keep_alive);
  }

  // Answers carry their body in a string the completion holds (Beast's write is then instantiated
  // for one message and one completion type), followed by the next read, a close, or a drain.
  using Reply = bhttp::response<bhttp::span_body<const char>>;
  enum class Then { read, close, drain };

  void send(Response res, bool keep_alive) {
    auto msg = std::make_shared<Reply>();
    msg->version(11);
    msg->result(static_cast<unsigned>(res.status));
    msg->set(bhttp::field::server, "agentry");
    if (!res.content_type.empty()) msg->set(bhttp::field::content_type, res.content_type);
    for (const auto& [name, value] : res.headers) msg->insert(name, value);
    msg->keep_alive(keep_alive);
    // A body kept elsewhere is written from where it is kept.
    auto body = res.shared_body ? std::move(res.shared_body)
                                : std::make_shared<const std::string>(std::move(res.body));
    write(std::move(msg), std::move(body), keep_alive ? Then::read : Then::close);
  }

  // After a refused request the client may still be sending; closing with unread input would
  // reset the connection and could destroy the answer before the client reads it. So the
  // answer goes out, then the rest of the input is read and dropped for a short while.
  void refuse(Response res) {
    auto msg = std::make_shared<Reply>();
    msg->version(11);
    msg->result(static_cast<unsigned>(res.status));
    msg->set(bhttp::field::server, "agentry");
    msg->set(bhttp::field::content_type, res.content_type);
    msg->keep_alive(false);
    write(std::move(msg), std::make_shared<const std::string>(std::move(res.body)), Then::drain);
  }

  void write(std::shared_ptr<Reply> msg, std::shared_ptr<const std::string> body, Then then) {
    msg->body() = beast::span<const char>(body->data(), body->size());
    msg->prepare_payload();
    stream_.expires_after(shared_->options.write_timeout);
    bhttp::async_write(stream_, *msg,
                       [self = shared_from_this(), msg, body = std::move(body), then](beast::error_code ec,
                                                                                     std::size_t) mutable {
                         // A large reply (a long session list, a big file) leaves freed heap
                         // behind that the allocator keeps unless asked to return it. A body
                         // kept elsewhere is not freed here.
                         const bool large =
                             body.use_count() == 1 && msg->payload_size().value_or(0) >= kTrimAfterBytes;
                         msg.reset();
                         body.reset();
                         if (large) ::malloc_trim(0);
                         if (ec || then == Then::close) return self->close();
                         if (then == Then::read) return self->read();
                         beast::error_code ignored;
                         self->stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
                         self->stream_.expires_after(std::chrono::seconds(2));
                         self->drained_ = 0;
                         self->drain();
                       });
  }

  void drain() {
    buffer_.clear();
    stream_.async_read_some(buffer_.prepare(16 * 1024),
                            [self = shared_from_this()](beast::error_code ec, std::size_t n) {
                              self->drained_ += n;
                              if (ec || self->drained_ > 4 * 1024 * 1024) return self->close();
                              self->drain();
                            });
  }

  void close() {
    beast::error_code ec;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
    stream_.close();
  }

  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  std::optional<bhttp::request_parser<bhttp::string_body>> parser_;
  bool header_checked_ = false;
  std::size_t drained_ = 0;
  std::shared_ptr<bhttp::request<bhttp::string_body>> upgrade_;
  std::shared_ptr<Shared> shared_;
};

class Listener : public std::enable_shared_from_this<Listener> {
 public:
  Listener(net::io_context& ioc, std::shared_ptr<Shared> shared)
      : ioc_(ioc),
        acceptor_(net::make_strand(ioc)),
        backoff_(acceptor_.get_executor()),
        shared_(std::move(shared)) {}

  std::expected<std::uint16_t, std::string> open(const std::string& host, std::uint16_t port) {
    beast::error_code ec;
    tcp::resolver resolver(ioc_);
    const std::string name = host == "localhost" ? "127.0.0.1" : host;
    auto results = resolver.resolve(name, std::to_string(port), tcp::resolver::numeric_service, ec);
    if (ec || results.empty())
      return std::unexpected("cannot resolve " + host + ": " + ec.message());
    const tcp::endpoint endpoint = results.begin()->endpoint();
    acceptor_.open(endpoint.protocol(), ec);
    if (!ec) acceptor_.set_option(net::socket_base::reuse_address(true), ec);
    if (!ec) acceptor_.bind(endpoint, ec);
    if (!ec) acceptor_.listen(net::socket_base::max_listen_connections, ec);
    if (ec) return std::unexpected("cannot listen on " + host + ":" + std::to_string(port) + ": " +
                                   ec.message());
    return acceptor_.local_endpoint().port();
  }

  void accept() {
    acceptor_.async_accept(net::make_strand(ioc_),
                           beast::bind_front_handler(&Listener::on_accept, shared_from_this()));
  }

 private:
  void on_accept(beast::error_code ec, tcp::socket socket) {
    if (!ec) std::make_shared<Connection>(std::move(socket), shared_)->run();
    if (!acceptor_.is_open() || ec == net::error::operation_aborted) return;
    // Out of descriptors (or memory) the pending connection stays queued and accept fails again
    // at once: pause instead of spinning, so open connections can finish and free some.
    if (ec == net::error::no_descriptors || ec == net::error::no_buffer_space ||
        ec == net::error::no_memory || ec.value() == ENFILE) {
      if (!backing_off_) zentil::log::error("agentry: cannot accept connections: ", ec.message());
      backing_off_ = true;
      backoff_.expires_after(std::chrono::milliseconds(100));
      backoff_.async_wait([self = shared_from_this()](beast::error_code wait_ec) {
        if (!wait_ec) self->accept();
      });
      return;
    }
    if (!ec) backing_off_ = false;
    accept();
  }

  net::io_context& ioc_;
  tcp::acceptor acceptor_;
  net::steady_timer backoff_;
  bool backing_off_ = false;
  std::shared_ptr<Shared> shared_;
};

}  // namespace

struct HttpServer::Impl {
  explicit Impl(ServerOptions options)
      : ioc(options.threads), shared(std::make_shared<Shared>(std::move(options))) {}
  net::io_context ioc;
  std::shared_ptr<Shared> shared;
  std::vector<std::thread> threads;
  std::mutex join_mutex;
  std::optional<net::signal_set> signals;
};

HttpServer::HttpServer(ServerOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {}

HttpServer::~HttpServer() { stop(); }

std::expected<std::uint16_t, std::string> HttpServer::start() {
  auto listener = std::make_shared<Listener>(impl_->ioc, impl_->shared);
  auto port = listener->open(impl_->shared->options.host, impl_->shared->options.port);
  if (!port) return port;
  listener->accept();
  for (int i = 0; i < std::max(1, impl_->shared->options.threads); ++i)
    impl_->threads.emplace_back([this] { impl_->ioc.run(); });
  return port;
}

void HttpServer::set_backend(std::shared_ptr<Backend> backend) {
  std::lock_guard lock(impl_->shared->mutex);
  impl_->shared->backend = std::move(backend);
}

void HttpServer::handle_signals() {
  impl_->signals.emplace(impl_->ioc, SIGINT, SIGTERM);
  impl_->signals->async_wait([this](beast::error_code ec, int) {
    if (ec) return;
    if (auto backend = impl_->shared->current()) backend->stopping();
    impl_->ioc.stop();
  });
}

void HttpServer::wait() {
  std::lock_guard lock(impl_->join_mutex);
  for (auto& t : impl_->threads)
    if (t.joinable()) t.join();
}

bool HttpServer::stop(std::chrono::milliseconds grace) {
  if (auto backend = impl_->shared->current()) backend->stopping();
  impl_->ioc.stop();
  std::unique_lock lock(impl_->join_mutex);
  for (auto& t : impl_->threads)
    if (t.joinable()) t.join();
  lock.unlock();
  return impl_->shared->workers.shutdown(grace);
}

}  // namespace agentry::http
