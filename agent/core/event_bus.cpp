#include "core/event_bus.h"

#include "core/event_limits.h"
#include "zentil/common/log.h"
#include "zentil/common/random_token.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace agentry {

namespace {

size_t bytes_of(const BusEvent& event) { return event.id.size() + event.data.size(); }

}  // namespace

EventBus::EventBus(size_t ring_capacity, size_t ring_bytes, size_t idle_bytes)
    : run_id_(zentil::random::token(8, zentil::random::kHex)),
      capacity_(ring_capacity),
      ring_bytes_limit_(ring_bytes),
      idle_bytes_limit_(idle_bytes) {}

std::uint64_t EventBus::publish(const std::optional<std::string>& directory, EventType type, json properties) {
  json record = json::object();
  if (directory) record["directory"] = *directory;
  record["payload"] = {{"type", type.name()}, {"properties", std::move(properties)}};
  std::string data = to_wire(record);
  if (data.size() > kMaxEventBytes) {
    // Too large for a subscriber's queue: its readers reload what it was about instead.
    zentil::log::warn("agentry: a ", type.name(), " event of ", data.size(), " bytes went out as a reload");
    record = json::object();
    if (directory) {
      record["directory"] = *directory;
      record["payload"] = {{"type", events::server_instance_disposed.name()}, {"properties", {{"directory", *directory}}}};
    } else {
      record["payload"] = {{"type", events::global_disposed.name()}, {"properties", json::object()}};
    }
    data = to_wire(record);
  }

  std::lock_guard lock(mutex_);
  BusEvent event;
  event.seq = ++seq_;
  event.id = run_id_ + "-" + std::to_string(event.seq);
  event.data = std::move(data);
  ring_bytes_ += bytes_of(event);
  ring_.push_back(std::move(event));
  publishing_ = std::this_thread::get_id();
  for (auto& [key, sink] : sinks_) sink(ring_.back());
  publishing_ = std::thread::id();
  for (const auto key : released_while_publishing_) sinks_.erase(key);
  released_while_publishing_.clear();
  const auto seq = ring_.back().seq;
  trim_ring_locked();
  return seq;
}

EventBus::Attachment EventBus::subscribe(Sink sink, const std::optional<std::string>& last_id) {
  Attachment out;
  std::lock_guard lock(mutex_);
  if (last_id && !last_id->empty()) {
    const auto dash = last_id->rfind('-');
    std::uint64_t last = 0;
    bool ours = dash != std::string::npos && last_id->substr(0, dash) == run_id_;
    if (ours) {
      try {
        size_t used = 0;
        last = std::stoull(last_id->substr(dash + 1), &used);
        ours = used == last_id->size() - dash - 1;
      } catch (const std::exception&) {
        ours = false;
      }
    }
    const std::uint64_t oldest = ring_.empty() ? seq_ + 1 : ring_.front().seq;
    if (!ours || last > seq_ || last + 1 < oldest) {
      out.gap = true;
    } else {
      for (const auto& e : ring_)
        if (e.seq > last) out.replay.push_back(e);
    }
  }
  const auto key = next_key_++;
  sinks_.emplace(key, std::move(sink));
  out.handle = std::shared_ptr<void>(nullptr, [this, key](void*) { unsubscribe(key); });
  return out;
}

// The newest event always stays, so "nothing missed" can still be told from a gap.
void EventBus::trim_ring_locked() {
  const bool idle = sinks_.empty() && std::chrono::steady_clock::now() >= hold_until_;
  const size_t limit = idle ? idle_bytes_limit_ : ring_bytes_limit_;
  while (ring_.size() > 1 && (ring_.size() > capacity_ || ring_bytes_ > limit)) {
    ring_bytes_ -= bytes_of(ring_.front());
    ring_.pop_front();
  }
}

void EventBus::unsubscribe(std::uint64_t key) {
  // Released from inside a sink (a connection's last reference dropped while it was fed): this
  // thread already holds the lock, and the sink map is being walked.
  if (publishing_ == std::this_thread::get_id()) {
    released_while_publishing_.push_back(key);
    return;
  }
  {
    std::lock_guard lock(mutex_);
    sinks_.erase(key);
    if (!sinks_.empty()) return;
    trim_ring_locked();
    std::deque<BusEvent>(std::make_move_iterator(ring_.begin()), std::make_move_iterator(ring_.end())).swap(ring_);
  }
#if defined(__GLIBC__)
  // What the last subscriber's queue and the dropped events held goes back to the system
  // instead of staying in the allocator's free lists.
  ::malloc_trim(0);
#endif
}

void EventBus::hold_window(std::chrono::steady_clock::duration span) {
  std::lock_guard lock(mutex_);
  hold_until_ = std::max(hold_until_, std::chrono::steady_clock::now() + span);
}

size_t EventBus::subscriber_count() const {
  std::lock_guard lock(mutex_);
  return sinks_.size();
}

}  // namespace agentry
