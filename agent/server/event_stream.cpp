/*
 * Writes bus events to one accepted socket as server-sent events inside a chunked HTTP response.
 * Starting a stream queues the response head, a greeting and any replayed events, then begins the
 * close-detecting read, the heartbeat and the first write. Later events arrive on the publisher's
 * thread and are posted to the socket's executor, where they join the same queue, which is written
 * one entry at a time. Pending asynchronous operations hold the shared pointers that keep the
 * stream alive, so closing it cancels them and lets it be freed.
 */
#include "server/event_stream.h"

#include <boost/asio.hpp>

#include <array>
#include <deque>
#include <memory>

#include "core/event_bus.h"

namespace agentry::http {
namespace {

namespace net = boost::asio;
using tcp = net::ip::tcp;

// The size line is hexadecimal and counts only the data: the 8 bytes of ": ping\n\n" become
// "8\r\n", the data, then "\r\n". Empty data must not be passed, since a zero-size chunk ends the
// response body.
std::string chunk(const std::string& data) {
  char size[20];
  std::snprintf(size, sizeof size, "%zx\r\n", data.size());
  return size + data + "\r\n";
}

// The blank line ends the event, so the data has to be free of line breaks to stay in one field.
std::string frame(const BusEvent& event) {
  return "id: " + event.id + "\ndata: " + event.data + "\n\n";
}

// Without an id line the browser keeps its last event id, so these notices don't move the point it
// resumes from.
std::string unnumbered(EventType type) {
  return "data: {\"payload\":{\"type\":\"" + type.str() + "\",\"properties\":{}}}\n\n";
}

class EventStream : public std::enable_shared_from_this<EventStream> {
 public:
  EventStream(tcp::socket socket, const EventStreamOptions& options)
      : socket_(std::move(socket)),
        options_(options),
        heartbeat_(socket_.get_executor()),
        write_timer_(socket_.get_executor()) {}

  void start(EventBus& bus, const std::optional<std::string>& last_event_id,
             const std::vector<std::pair<std::string, std::string>>& extra_headers) {
    std::string head =
        "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-cache\r\n"
        "Connection: keep-alive\r\nX-Accel-Buffering: no\r\nTransfer-Encoding: chunked\r\n";
    for (const auto& [name, value] : extra_headers) head += name + ": " + value + "\r\n";
    head += "\r\n";
    queue_.push_back(std::move(head));
    queue_.push_back(chunk(unnumbered(events::server_connected)));

    bus_ = &bus;
    // Weak, because the stream owns the subscription: a strong capture would let the callback keep
    // its own stream alive.
    std::weak_ptr<EventStream> weak = shared_from_this();
    auto executor = socket_.get_executor();
    auto attachment = bus.subscribe(
        [weak, executor](const BusEvent& event) {
          // Runs under the bus lock: only hand the frame over to this connection's strand.
          if (auto self = weak.lock())
            net::post(executor, [self, text = chunk(frame(event))]() mutable {
              self->enqueue(std::move(text));
            });
        },
        last_event_id);
    subscription_ = attachment.handle;
    // Too old to replay: the page reloads everything on this event.
    if (attachment.gap) queue_.push_back(chunk(unnumbered(events::global_disposed)));
    for (const auto& event : attachment.replay) queue_.push_back(chunk(frame(event)));
    // The head counts too, because each completed write subtracts the size of the entry it
    // removes.
    for (const auto& text : queue_) backlog_ += text.size();

    watch_for_close();
    schedule_heartbeat();
    write_next();
  }

 private:
  void enqueue(std::string text) {
    if (closed_) return;
    backlog_ += text.size();
    // The total includes the entry being written, which stays in the queue until its write
    // completes.
    if (backlog_ > options_.max_backlog) return close(true);
    queue_.push_back(std::move(text));
    if (!writing_) write_next();
  }

  void write_next() {
    if (closed_ || writing_ || queue_.empty()) return;
    writing_ = true;
    write_timer_.expires_after(options_.write_timeout);
    write_timer_.async_wait([self = shared_from_this()](const boost::system::error_code& ec) {
      if (!ec && self->writing_) self->close(true);  // the client stopped reading
    });
    // The buffer points into the front string, which must stay put until completion; appending to
    // a deque leaves references to its elements valid.
    net::async_write(socket_, net::buffer(queue_.front()),
                     [self = shared_from_this()](const boost::system::error_code& ec, std::size_t) {
                       self->writing_ = false;
                       self->write_timer_.cancel();
                       if (ec) return self->close();
                       self->backlog_ -= self->queue_.front().size();
                       self->queue_.pop_front();
                       self->write_next();
                     });
  }

  void schedule_heartbeat() {
    heartbeat_.expires_after(options_.heartbeat);
    heartbeat_.async_wait([self = shared_from_this()](const boost::system::error_code& ec) {
      if (ec || self->closed_) return;
      self->enqueue(chunk(": ping\n\n"));
      self->schedule_heartbeat();
    });
  }

  // The client sends nothing more; a finished read means it went away.
  void watch_for_close() {
    socket_.async_read_some(net::buffer(scratch_),
                            [self = shared_from_this()](const boost::system::error_code& ec, std::size_t) {
                              if (ec) return self->close();
                              self->watch_for_close();
                            });
  }

  // `slow`: dropped for not keeping up; it reconnects with its last event id and should find
  // the events after it still there.
  void close(bool slow = false) {
    if (closed_) return;
    closed_ = true;
    // Sixty seconds spans four reconnect attempts: 3 + 6 + 12 + 24 = 45.
    if (slow && bus_) bus_->hold_window(kResumeWindow);
    // Unsent frames go now (a write in flight keeps its own), before the subscription ends.
    if (writing_ && !queue_.empty()) queue_.erase(queue_.begin() + 1, queue_.end());
    else std::deque<std::string>().swap(queue_);
    subscription_.reset();
    heartbeat_.cancel();
    write_timer_.cancel();
    boost::system::error_code ec;
    socket_.shutdown(tcp::socket::shutdown_both, ec);
    socket_.close(ec);
  }

  // The page reconnects after 3 s, then 6 s, 12 s, … (at most 30 s).
  static constexpr std::chrono::seconds kResumeWindow{60};

  tcp::socket socket_;
  EventBus* bus_ = nullptr;
  EventStreamOptions options_;
  net::steady_timer heartbeat_;
  net::steady_timer write_timer_;
  std::shared_ptr<void> subscription_;
  std::deque<std::string> queue_;
  // Bytes held in queue_, chunk framing included.
  std::size_t backlog_ = 0;
  bool writing_ = false;
  bool closed_ = false;
  std::array<char, 256> scratch_{};
};

}  // namespace

void start_event_stream(tcp::socket socket, EventBus& bus,
                        const std::optional<std::string>& last_event_id,
                        const std::vector<std::pair<std::string, std::string>>& extra_headers,
                        const EventStreamOptions& options) {
  auto stream = std::make_shared<EventStream>(std::move(socket), options);
  stream->start(bus, last_event_id, extra_headers);
}

}  // namespace agentry::http
