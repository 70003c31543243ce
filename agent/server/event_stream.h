#pragma once

// The server-sent event stream of the bus on one connection; a slow reader is dropped, not
// waited for.

#include <utility>  // before Asio: Boost 1.74 uses std::exchange without including it

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/ip/tcp.hpp>

namespace agentry {
class EventBus;
}

namespace agentry::http {

struct EventStreamOptions {
  std::chrono::milliseconds heartbeat;
  std::size_t max_backlog;
  std::chrono::milliseconds write_timeout;
};

// Turns an accepted connection into the server-sent event stream of `bus`: replays what
// followed `last_event_id`, then sends every new event and a comment line as heartbeat. A
// subscriber that cannot keep up is disconnected instead of holding the others back.
void start_event_stream(boost::asio::ip::tcp::socket socket, EventBus& bus,
                        const std::optional<std::string>& last_event_id,
                        const std::vector<std::pair<std::string, std::string>>& extra_headers,
                        const EventStreamOptions& options);

}  // namespace agentry::http
