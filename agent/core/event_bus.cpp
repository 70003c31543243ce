#include "core/event_bus.h"

#include <random>

namespace agentry {

EventBus::EventBus(size_t ring_capacity) : capacity_(ring_capacity) {
  std::random_device device;
  static constexpr char kHex[] = "0123456789abcdef";
  for (int i = 0; i < 8; ++i) run_id_.push_back(kHex[device() % 16]);
}

std::uint64_t EventBus::publish(const std::optional<std::string>& directory,
                                const std::string& type, json properties) {
  json record = json::object();
  if (directory) record["directory"] = *directory;
  record["payload"] = {{"type", type}, {"properties", std::move(properties)}};
  std::string data = to_wire(record);

  std::lock_guard lock(mutex_);
  BusEvent event;
  event.seq = ++seq_;
  event.id = run_id_ + "-" + std::to_string(event.seq);
  event.data = std::move(data);
  ring_.push_back(event);
  while (ring_.size() > capacity_) ring_.pop_front();
  for (auto& [key, sink] : sinks_) sink(ring_.back());
  return event.seq;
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

void EventBus::unsubscribe(std::uint64_t key) {
  std::lock_guard lock(mutex_);
  sinks_.erase(key);
}

size_t EventBus::subscriber_count() const {
  std::lock_guard lock(mutex_);
  return sinks_.size();
}

}  // namespace agentry
