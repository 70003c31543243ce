/*
 * Keeps sessions, messages and parts in ordered maps, records published events, and looks up
 * models in a list, so that code needing these interfaces can run without a database or network.
 * Saves replace whole records by id, and message and part saves also raise a per-session counter
 * that serves as the history version. Reading a history joins the message and part maps back
 * together in id order. Publishing an event wakes the waiters, which test their condition against
 * everything recorded so far.
 */
#include "memory_records.h"

#include "core/clock.h"
#include "core/ids.h"

namespace agentry::testing {
using nlohmann::json;

std::optional<json> MemoryRecords::session(const std::string& id) {
  std::lock_guard lock(mutex_);
  auto it = sessions_.find(id);
  if (it == sessions_.end()) return std::nullopt;
  return it->second;
}

// Replaces the whole record with that id. The id must be present, since indexing a const json does
// not add a missing key. The history version stays as it is.
void MemoryRecords::save_session(const json& info) {
  std::lock_guard lock(mutex_);
  sessions_[info["id"].get<std::string>()] = info;
}

void MemoryRecords::save_message(const json& info) {
  std::lock_guard lock(mutex_);
  messages_[info["id"].get<std::string>()] = info;
  ++versions_[info.value("sessionID", "")];
}

void MemoryRecords::save_part(json part) {
  std::lock_guard lock(mutex_);
  // The session and both ids are read while the part is still intact; the move into its slot has
  // to come last.
  ++versions_[part.value("sessionID", "")];
  auto& slot = parts_[part["messageID"].get<std::string>()][part["id"].get<std::string>()];
  slot = std::move(part);
}

// A session with no saved message or part reports version 0, not an empty optional.
std::optional<uint64_t> MemoryRecords::history_version(const std::string& session_id) {
  std::lock_guard lock(mutex_);
  const auto it = versions_.find(session_id);
  return it == versions_.end() ? 0 : it->second;
}

std::vector<llm::MessageWithParts> MemoryRecords::messages(const std::string& session_id) {
  std::lock_guard lock(mutex_);
  std::vector<llm::MessageWithParts> out;
  // Map order is id order, so the history comes out chronologically only if later messages have
  // greater ids. The same holds for the parts below.
  for (const auto& [id, info] : messages_) {
    if (info.value("sessionID", "") != session_id) continue;
    llm::MessageWithParts m{info, {}};
    // Indexing adds an empty entry for a message without parts, which changes the map but not the
    // history.
    for (const auto& [pid, part] : parts_[id]) m.parts.push_back(part);
    out.push_back(std::move(m));
  }
  return out;
}

json MemoryRecords::create_session(const std::string& directory) {
  const auto now = now_ms();
  json s = {{"id", global_ids().descending("ses")}, {"projectID", "global"}, {"directory", directory},
            {"title", "New session - 2026-01-01T00:00:00.000Z"}, {"version", "0.1.24"},
            {"time", {{"created", now}, {"updated", now}}}};
  // save_session takes the mutex itself, and the mutex is not recursive, so it must not be held
  // here.
  save_session(s);
  return s;
}

void RecordingEvents::publish(const std::string& directory, EventType type, const json& properties) {
  {
    std::lock_guard lock(mutex_);
    events_.push_back({directory, type.str(), properties});
  }
  // Notifying after the lock is released lets a woken waiter take the mutex without first blocking
  // on this thread.
  changed_.notify_all();
}

std::vector<RecordedEvent> RecordingEvents::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

void RecordingEvents::clear() {
  std::lock_guard lock(mutex_);
  events_.clear();
}

bool RecordingEvents::wait_for(const std::function<bool(const RecordedEvent&)>& match,
                               std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  // The condition is tested before the first wait, so an event published before the call counts
  // too. It runs with the mutex held, so match must not call back into this object.
  return changed_.wait_for(lock, timeout, [&] {
    for (const auto& e : events_)
      if (match(e)) return true;
    return false;
  });
}

bool RecordingEvents::wait_for_type(const std::string& type, std::chrono::milliseconds timeout) const {
  return wait_for([&](const RecordedEvent& e) { return e.type == type; }, timeout);
}

void FixedCatalog::add(llm::ModelInfo model) {
  std::lock_guard lock(mutex_);
  models_.push_back(std::move(model));
}

std::optional<llm::ModelInfo> FixedCatalog::model(const std::string& provider_id, const std::string& model_id) {
  std::lock_guard lock(mutex_);
  // The first model added wins if two share the same pair of ids.
  for (const auto& m : models_)
    if (m.provider_id == provider_id && m.model_id == model_id) return m;
  return std::nullopt;
}

}  // namespace agentry::testing
