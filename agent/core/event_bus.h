#pragma once

// The server's one event stream: every change the page shows is published here, numbered in
// one global order, and fanned out to the subscribers (the event stream connections).
// Owns: the replay window of recent events and the subscriber sinks.
// Threads: publish and subscribe from any thread; sinks are called under the bus's lock.
// Errors: none; a subscriber that cannot keep up is the stream's business (it drops the
// connection, which reconnects and replays).

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/event_types.h"
#include "core/json_io.h"

namespace agentry {

// One published event, ready for the wire: `id` is "<run>-<sequence>", `data` the JSON
// record {directory?, payload:{type, properties}}.
struct BusEvent {
  std::uint64_t seq = 0;
  std::string id;
  std::string data;
};

// Publishes server events in one global order and keeps the most recent ones for replay.
// Sinks run while the bus is locked, in publication order: they must only queue the event
// (never block, never publish). A sink may release the last handle of a subscription (its
// own or another's) while it runs: the removal then waits until the publication is over.
// The replay window is bounded in events and in bytes, and shrinks to `idle_bytes` while no
// subscriber is attached: a burst of large events is not kept for nobody. A Last-Event-ID
// older than the window gets a gap (the page then reloads), as before.
class EventBus {
 public:
  using Sink = std::function<void(const BusEvent&)>;

  explicit EventBus(size_t ring_capacity = 5000, size_t ring_bytes = 16 * 1024 * 1024,
                    size_t idle_bytes = 2 * 1024 * 1024);

  // `directory` empty for server-wide events.
  std::uint64_t publish(const std::optional<std::string>& directory, EventType type, json properties);

  struct Attachment {
    std::shared_ptr<void> handle;  // releasing it unsubscribes
    std::vector<BusEvent> replay;  // events after `last_event_id`
    bool gap = false;              // the id was unknown or too old to replay
  };
  Attachment subscribe(Sink sink, const std::optional<std::string>& last_event_id = {});

  // A subscriber dropped for reading too slowly comes back with its last event id: the full
  // window stays for `span` (also while nobody is attached), so it resumes instead of reloading.
  void hold_window(std::chrono::steady_clock::duration span);

  size_t subscriber_count() const;
  const std::string& run_id() const { return run_id_; }

 private:
  void unsubscribe(std::uint64_t key);
  void trim_ring_locked();

  mutable std::mutex mutex_;
  std::string run_id_;
  std::uint64_t seq_ = 0;
  size_t capacity_;
  size_t ring_bytes_limit_;
  size_t idle_bytes_limit_;
  size_t ring_bytes_ = 0;
  std::deque<BusEvent> ring_;
  std::chrono::steady_clock::time_point hold_until_{};
  std::uint64_t next_key_ = 1;
  std::map<std::uint64_t, Sink> sinks_;
  // The thread running the sinks of a publication, and the subscriptions released meanwhile.
  std::atomic<std::thread::id> publishing_{};
  std::vector<std::uint64_t> released_while_publishing_;
};

}  // namespace agentry
