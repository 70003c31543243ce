/*
 * Answers reads of one session from a copy in memory and uses version numbers to decide whether
 * that copy still holds. read() hands out the kept copy or rebuilds it from the records; a write
 * takes a mark first, and only_ours() compares it with the version afterwards before the copy is
 * changed in the same way. The binary searches need messages_, and the parts in each message, in
 * ascending id order. Messages are shared with the views handed out and cloned before a change, so
 * a view keeps the state it was read in.
 */
#include "run_history.h"

#include <algorithm>

namespace agentry::llm {
using nlohmann::json;

namespace {

// The reference points into `record`, or to the static empty string when the id is missing or not
// a string, so callers copy it before they move the record away.
const std::string& id_of(const json& record) {
  static const std::string none;
  const auto it = record.find("id");
  return it != record.end() && it->is_string() ? it->get_ref<const std::string&>() : none;
}

History view_of(std::vector<MessageWithParts> messages) {
  History out;
  out.reserve(messages.size());
  for (auto& m : messages) out.push_back(std::make_shared<const MessageWithParts>(std::move(m)));
  return out;
}

}  // namespace

History RunHistory::read() {
  const auto now = records_.history_version(session_id_);
  if (!kept_ || !now || *now != version_ || records_.write_failure(session_id_)) {
    drop();
    for (int attempt = 0;; ++attempt) {
      // Equal versions on both sides of the read show that nothing was written while it ran; only
      // then can the result be tied to a version.
      const auto before = records_.history_version(session_id_);
      auto messages = records_.messages(session_id_);
      const auto after = records_.history_version(session_id_);
      if (!before || !after || *before != *after || records_.write_failure(session_id_)) {
        // A writer that came in during the read leaves unknown which of its records the read
        // saw: read again. Records without a version, or with a write lost, are read every time.
        if (before && after && *before != *after && attempt < 2) continue;
        // kept_ is still false here, so the writes that follow leave the copy alone and the next
        // read loads again.
        return view_of(std::move(messages));
      }
      messages_.reserve(messages.size());
      for (auto& m : messages) {
        // Copied out first, because the next line moves `m` away.
        std::string id = id_of(m.info);
        messages_.push_back({std::move(id), std::make_shared<MessageWithParts>(std::move(m))});
      }
      version_ = *after;
      kept_ = true;
      break;
    }
  }
  History out;
  out.reserve(messages_.size());
  for (const auto& e : messages_) out.push_back(e.message);
  return out;
}

std::optional<uint64_t> RunHistory::before_write() const {
  return kept_ ? records_.history_version(session_id_) : std::nullopt;
}

bool RunHistory::only_ours(std::optional<uint64_t> mark, uint64_t count) {
  if (!kept_) return false;
  const auto after = records_.history_version(session_id_);
  // Each record written counts one. With the copy at 7 and a prompt of one message and two parts,
  // the version must be 7 before and 10 after; 11 means another writer came in, and a mark of 8
  // that one came before.
  if (mark && after && *mark == version_ && *after == *mark + count) {
    version_ = *after;
    return true;
  }
  drop();
  return false;
}

void RunHistory::drop() {
  kept_ = false;
  messages_ = {};
}

MessageWithParts& RunHistory::writable(Entry& entry) {
  if (entry.message.use_count() > 1) entry.message = std::make_shared<MessageWithParts>(*entry.message);
  return *entry.message;
}

std::vector<RunHistory::Entry>::iterator RunHistory::find(const std::string& message_id) {
  // Writes go to the newest messages: look at the end first.
  if (!messages_.empty() && messages_.back().id == message_id) return messages_.end() - 1;
  // end() stands for an unknown id.
  const auto it = std::lower_bound(messages_.begin(), messages_.end(), message_id,
                                   [](const Entry& e, const std::string& id) { return e.id < id; });
  return it != messages_.end() && it->id == message_id ? it : messages_.end();
}

void RunHistory::put_message(const json& info) {
  std::string id = id_of(info);
  if (const auto it = find(id); it != messages_.end()) {
    writable(*it).info = info;
    return;
  }
  const auto at = std::lower_bound(messages_.begin(), messages_.end(), id,
                                   [](const Entry& e, const std::string& i) { return e.id < i; });
  messages_.insert(at, Entry{std::move(id), std::make_shared<MessageWithParts>(MessageWithParts{info, {}})});
}

bool RunHistory::put_part(json part) {
  // An unknown message means the copy lacks something the records have; the false return makes the
  // callers drop it.
  const auto message = find(part.value("messageID", ""));
  if (message == messages_.end()) return false;
  auto& parts = writable(*message).parts;
  const std::string id = id_of(part);
  // A part is new and the message's last, or it replaces one.
  if (parts.empty() || id_of(parts.back()) < id) {
    parts.push_back(std::move(part));
    return true;
  }
  const auto at = std::lower_bound(parts.begin(), parts.end(), id,
                                   [](const json& p, const std::string& i) { return id_of(p) < i; });
  if (at != parts.end() && id_of(*at) == id) *at = std::move(part);
  else parts.insert(at, std::move(part));
  return true;
}

void RunHistory::stored_message(std::optional<uint64_t> mark, const json& info) {
  if (only_ours(mark, 1)) put_message(info);
}

void RunHistory::stored_part(std::optional<uint64_t> mark, json part) {
  if (only_ours(mark, 1) && !put_part(std::move(part))) drop();
}

void RunHistory::stored_prompt(std::optional<uint64_t> mark, const json& info, const std::vector<json>& parts) {
  if (!only_ours(mark, 1 + parts.size())) return;
  put_message(info);
  for (const auto& part : parts)
    if (!put_part(part)) return drop();
}

void RunHistory::removed_message(std::optional<uint64_t> mark, const std::string& message_id) {
  if (!only_ours(mark, 1)) return;
  // only_ours() has already moved the version on, so an id that is not in the copy needs nothing
  // more.
  if (const auto it = find(message_id); it != messages_.end()) messages_.erase(it);
}

}  // namespace agentry::llm
