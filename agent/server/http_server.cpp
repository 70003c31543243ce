#include <utility>  // before Asio: Boost 1.74 uses std::exchange without including it

#include "server/http_server.h"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>
#include <deque>
#include <iostream>
#include <mutex>
#include <thread>
#include <vector>

#include "core/event_bus.h"
#include "server/event_stream.h"
#include "zentil/common/text.h"

namespace agentry::http {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace bhttp = beast::http;
using tcp = net::ip::tcp;

struct Shared {
  explicit Shared(ServerOptions o) : options(std::move(o)), workers(std::max(1, options.workers)) {}
  ServerOptions options;
  // Handlers block (disk, git, the database); they run here so the I/O threads stay free to
  // answer health probes and feed event streams.
  net::thread_pool workers;
  std::mutex mutex;
  std::shared_ptr<Backend> backend;

  std::shared_ptr<Backend> current() {
    std::lock_guard lock(mutex);
    return backend;
  }
};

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
  void read() {
    parser_.emplace();
    parser_->body_limit(shared_->options.max_body);
    parser_->header_limit(64 * 1024);
    stream_.expires_after(shared_->options.idle_timeout);
    bhttp::async_read(stream_, buffer_, *parser_,
                      beast::bind_front_handler(&Connection::on_read, shared_from_this()));
  }

  void on_read(beast::error_code ec, std::size_t) {
    if (ec == bhttp::error::body_limit)
      return send(error_reply({413, "PayloadTooLargeError", "The request body is too large"}),
                  false);
    if (ec == bhttp::error::end_of_stream || ec == beast::error::timeout ||
        ec == net::error::operation_aborted || ec == net::error::connection_reset || ec == net::error::eof)
      return close();
    if (ec) return send(error_reply(bad_request("Malformed HTTP request: " + ec.message())), false);

    auto msg = parser_->release();
    const bool keep_alive = msg.keep_alive();
    auto req = std::make_shared<Request>(to_request(msg));
    net::post(shared_->workers, [self = shared_from_this(), req, keep_alive] {
      auto res = std::make_shared<Response>(handle(*self->shared_, *req));
      net::post(self->stream_.get_executor(),
                [self, req, res, keep_alive] { self->finish(*req, std::move(*res), keep_alive); });
    });
  }

  void finish(const Request& req, Response res, bool keep_alive) {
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

  void send(Response res, bool keep_alive) {
    auto msg = std::make_shared<bhttp::response<bhttp::string_body>>();
    msg->version(11);
    msg->result(static_cast<unsigned>(res.status));
    msg->set(bhttp::field::server, "agentry");
    if (!res.content_type.empty()) msg->set(bhttp::field::content_type, res.content_type);
    for (const auto& [name, value] : res.headers) msg->insert(name, value);
    msg->body() = std::move(res.body);
    msg->keep_alive(keep_alive);
    msg->prepare_payload();
    stream_.expires_after(shared_->options.write_timeout);
    bhttp::async_write(stream_, *msg,
                       [self = shared_from_this(), msg, keep_alive](beast::error_code ec, std::size_t) {
                         if (ec || !keep_alive) return self->close();
                         self->read();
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
  std::shared_ptr<Shared> shared_;
};

class Listener : public std::enable_shared_from_this<Listener> {
 public:
  Listener(net::io_context& ioc, std::shared_ptr<Shared> shared)
      : ioc_(ioc), acceptor_(net::make_strand(ioc)), shared_(std::move(shared)) {}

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
    if (acceptor_.is_open() && ec != net::error::operation_aborted) accept();
  }

  net::io_context& ioc_;
  tcp::acceptor acceptor_;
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

void HttpServer::wait(bool handle_signals) {
  std::optional<net::signal_set> signals;
  if (handle_signals) {
    signals.emplace(impl_->ioc, SIGINT, SIGTERM);
    signals->async_wait([this](beast::error_code ec, int) {
      if (!ec) impl_->ioc.stop();
    });
  }
  std::lock_guard lock(impl_->join_mutex);
  for (auto& t : impl_->threads)
    if (t.joinable()) t.join();
}

void HttpServer::stop() {
  impl_->ioc.stop();
  impl_->shared->workers.join();
  std::lock_guard lock(impl_->join_mutex);
  for (auto& t : impl_->threads)
    if (t.joinable()) t.join();
}

}  // namespace agentry::http
