/*
 * Runs the server side of a WebSocket on Beast. A session completes the handshake, gives the
 * handler a Peer and then reads message after message. Calls on the Peer are posted to the
 * socket's executor, where the queue and flags are touched. There pump() starts one write or close
 * at a time, and a finished write starts the next. Pending operations hold the session by
 * shared_ptr, which is what keeps it alive.
 */
#include "server/websocket.h"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <algorithm>
#include <atomic>
#include <deque>
#include <string>

namespace agentry::http {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace ws = beast::websocket;

// Limit for one incoming message; a longer one fails the read, which ends the session.
constexpr std::size_t kMaxFrame = 1024 * 1024;
// Limit for queued_bytes_, which includes the frame being written. Exactly 16,777,216 bytes still
// pass.
constexpr std::size_t kMaxQueued = 16 * 1024 * 1024;

class WebSocketSession : public std::enable_shared_from_this<WebSocketSession> {
 public:
  WebSocketSession(beast::tcp_stream stream, std::shared_ptr<SocketHandler> handler)
      : ws_(std::move(stream)), handler_(std::move(handler)) {}

  void accept(beast::http::request<beast::http::string_body> request) {
    ws_.read_message_max(kMaxFrame);
    ws_.set_option(ws::stream_base::timeout::suggested(beast::role_type::server));
    ws_.set_option(ws::stream_base::decorator(
        [](ws::response_type& res) { res.set(beast::http::field::server, "agentry"); }));
    // Shared so that the completion handler keeps the request alive through the handshake.
    auto req = std::make_shared<beast::http::request<beast::http::string_body>>(std::move(request));
    ws_.async_accept(*req, [self = shared_from_this(), req](beast::error_code ec) {
      // After a failed handshake the handler gets closed() without ever having had open().
      if (ec) return self->end();
      self->handler_->open(std::make_shared<Peer>(self));
      self->read();
    });
  }

  // Called from any thread; the work happens on the socket's strand. The backlog counts the
  // text from here, so that a producer sees it at once.
  void queue_text(std::string text) {
    backlog_ += text.size();
    net::post(ws_.get_executor(), [self = shared_from_this(), text = std::move(text)]() mutable {
      // Text that will not be sent must leave the backlog, or a producer would see bytes that
      // never drain.
      if (self->closing_ || self->ended_) return self->forget(text.size());
      self->queued_bytes_ += text.size();
      // With 10 MiB queued, another 7 MiB makes 17 and drops the client. This text is not in
      // queue_ yet, so its bytes are taken off here; abandon() sees to those in the queue.
      if (self->queued_bytes_ > kMaxQueued) {
        self->forget(text.size());
        return self->abandon();
      }
      self->queue_.push_back(std::move(text));
      self->pump();
    });
  }

  void queue_drop() {
    net::post(ws_.get_executor(), [self = shared_from_this()] {
      if (!self->ended_) self->abandon();
    });
  }

  std::size_t backlog() const { return backlog_; }

  void queue_close(int code) {
    net::post(ws_.get_executor(), [self = shared_from_this(), code] {
      // The first close wins and later codes are ignored. Text queued before it still goes out,
      // since pump() closes only on an empty queue.
      if (self->closing_ || self->ended_) return;
      self->closing_ = true;
      self->close_code_ = code;
      self->pump();
    });
  }

 private:
  class Peer : public SocketPeer {
   public:
    explicit Peer(std::weak_ptr<WebSocketSession> session) : session_(std::move(session)) {}
    void send_text(std::string text) override {
      if (auto s = session_.lock()) s->queue_text(std::move(text));
    }
    void close(int code) override {
      if (auto s = session_.lock()) s->queue_close(code);
    }
    std::size_t backlog() const override {
      auto s = session_.lock();
      return s ? s->backlog() : 0;
    }
    void drop() override {
      if (auto s = session_.lock()) s->queue_drop();
    }

   private:
    // Weak, because the session owns the handler and a handler may keep its Peer; a strong pointer
    // would form a cycle. Once the session is gone, calls do nothing and the backlog reads 0.
    std::weak_ptr<WebSocketSession> session_;
  };

  void read() {
    ws_.async_read(buffer_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec) return self->end();
      // A flat_buffer is contiguous, so one view covers the whole message. The view holds only
      // during message(), as the bytes are consumed right after it.
      const auto data = self->buffer_.cdata();
      self->handler_->message(std::string_view(static_cast<const char*>(data.data()), data.size()));
      self->buffer_.consume(self->buffer_.size());
      self->read();
    });
  }

  // The frame being written lives in `in_flight_`, apart from the queue, so dropping the queue
  // never touches the buffer the write still reads from.
  void pump() {
    // Beast allows one outstanding write, and a close counts as one, so writing_ guards both.
    if (writing_ || ended_) return;
    if (!queue_.empty()) {
      writing_ = true;
      in_flight_ = std::move(queue_.front());
      queue_.pop_front();
      ws_.text(true);
      ws_.async_write(net::buffer(in_flight_), [self = shared_from_this()](beast::error_code ec, std::size_t) {
        self->writing_ = false;
        self->queued_bytes_ -= std::min(self->queued_bytes_, self->in_flight_.size());
        // Done before written(), so a producer that checks the backlog in that callback sees the
        // lower figure.
        self->forget(self->in_flight_.size());
        std::string().swap(self->in_flight_);
        if (ec) return self->end();
        self->pump();
        self->handler_->written();
      });
      return;
    }
    if (closing_ && !close_sent_) {
      // Keeps a later pump() from starting a second close.
      close_sent_ = true;
      writing_ = true;
      ws_.async_close(ws::close_reason(static_cast<std::uint16_t>(close_code_)),
                      [self = shared_from_this()](beast::error_code) {
                        self->writing_ = false;
                        self->end();
                      });
    }
  }

  // A reader that stopped reading: drop it rather than hold its output. The write in flight
  // fails once the socket is closed; its completion frees the frame.
  void abandon() {
    for (const auto& text : queue_) forget(text.size());
    std::deque<std::string>().swap(queue_);
    // The frame in flight stays counted until its completion subtracts it; with none, this is 0.
    queued_bytes_ = in_flight_.size();
    // Passed so that the calls report errors here instead of throwing; the socket may already be
    // down.
    beast::error_code ec;
    beast::get_lowest_layer(ws_).socket().shutdown(net::ip::tcp::socket::shutdown_both, ec);
    beast::get_lowest_layer(ws_).socket().close(ec);
    end();
  }

  // Clamped so the unsigned count cannot wrap. It runs on the socket's executor, and other threads
  // only add, so the clamped amount stays valid.
  void forget(std::size_t bytes) { backlog_ -= std::min<std::size_t>(backlog_, bytes); }

  // A failed read, a failed write and a drop can all lead here; ended_ makes sure closed() is
  // called once.
  void end() {
    if (ended_) return;
    ended_ = true;
    handler_->closed();
  }

  ws::stream<beast::tcp_stream> ws_;
  std::shared_ptr<SocketHandler> handler_;
  beast::flat_buffer buffer_;
  std::deque<std::string> queue_;
  std::string in_flight_;
  std::size_t queued_bytes_ = 0;
  std::atomic<std::size_t> backlog_{0};  // queued_bytes_ plus text posted and not yet queued
  bool writing_ = false;
  bool closing_ = false;
  bool close_sent_ = false;
  bool ended_ = false;
  int close_code_ = 1000;
};

}  // namespace

bool is_websocket_upgrade(const beast::http::request<beast::http::string_body>& request) {
  return ws::is_upgrade(request);
}

void start_websocket(beast::tcp_stream stream, beast::http::request<beast::http::string_body> request,
                     std::shared_ptr<SocketHandler> handler) {
  stream.expires_never();  // the WebSocket's own timeouts apply from here on
  std::make_shared<WebSocketSession>(std::move(stream), std::move(handler))->accept(std::move(request));
}

}  // namespace agentry::http
