/*
 * Lets an agent thread block on a question until another thread settles it. ask puts a shared
 * Pending entry into pending_ and waits on changed_; reply or reject_locked removes the entry,
 * marks it settled, publishes the outcome and wakes the waiters. mutex_ guards the map and the
 * entries, and events go out while it is held, so they appear in the order of the state changes.
 */
#include "core/questions.h"

#include <chrono>

namespace agentry {

std::optional<json> QuestionService::ask(const Ask& ask, const std::atomic<bool>& aborted) {
  auto entry = std::make_shared<Pending>();
  entry->ask = ask;
  const std::string id = ids_.ascending("que");
  entry->record = {{"id", id}, {"sessionID", ask.session_id}, {"questions", ask.questions}};
  if (ask.tool) entry->record["tool"] = *ask.tool;
  std::unique_lock lock(mutex_);
  pending_[id] = entry;
  bus_.publish(ask.directory, events::question_asked, entry->record);
  while (!entry->settled) {
    if (aborted.load()) {
      reject_locked(id);
      break;
    }
    // The wait releases mutex_, so reply and reject can get in. aborted is a plain flag that does
    // not notify changed_, hence the 50 ms limit after which it is read again.
    changed_.wait_for(lock, std::chrono::milliseconds(50));
  }
  return entry->answers;
}

json QuestionService::pending(const std::string& directory) const {
  std::lock_guard lock(mutex_);
  json out = json::array();
  for (const auto& [id, entry] : pending_)
    if (directory.empty() || entry->ask.directory == directory) out.push_back(entry->record);
  return out;
}

Outcome<json> QuestionService::reply(const std::string& request_id, const json& body) {
  const json answers = body.is_object() ? body.value("answers", json()) : json();
  bool valid = answers.is_array();
  if (valid)
    for (const auto& list : answers) {
      valid = valid && list.is_array();
      if (valid)
        for (const auto& label : list) valid = valid && label.is_string();
    }
  if (!valid) return std::unexpected(bad_request("'answers' must be a list of lists of strings"));

  std::lock_guard lock(mutex_);
  auto it = pending_.find(request_id);
  if (it == pending_.end()) return std::unexpected(not_found("Question not found: " + request_id));
  auto entry = it->second;
  // One list per question: missing ones are unanswered, extra ones dropped.
  json normalised = json::array();
  const size_t count = entry->ask.questions.is_array() ? entry->ask.questions.size() : answers.size();
  // With three questions, [["a"]] becomes [["a"], [], []].
  for (size_t i = 0; i < count; ++i) normalised.push_back(i < answers.size() ? answers[i] : json::array());
  // Once erased, a second reply gets "not found"; the waiting ask keeps the entry alive through
  // its own shared pointer.
  pending_.erase(it);
  entry->answers = normalised;
  entry->settled = true;
  bus_.publish(entry->ask.directory, events::question_replied,
               {{"sessionID", entry->ask.session_id}, {"requestID", request_id}, {"answers", normalised}});
  changed_.notify_all();
  return json(true);
}

// The caller holds mutex_, which is not recursive. answers stays empty, which is how ask tells its
// caller that nobody answered.
void QuestionService::reject_locked(const std::string& id) {
  auto it = pending_.find(id);
  if (it == pending_.end()) return;
  auto entry = it->second;
  pending_.erase(it);
  entry->settled = true;
  bus_.publish(entry->ask.directory, events::question_rejected, {{"sessionID", entry->ask.session_id}, {"requestID", id}});
  changed_.notify_all();
}

Outcome<json> QuestionService::reject(const std::string& request_id) {
  std::lock_guard lock(mutex_);
  if (!pending_.contains(request_id)) return std::unexpected(not_found("Question not found: " + request_id));
  reject_locked(request_id);
  return json(true);
}

void QuestionService::reject_session(const std::string& session_id) {
  std::lock_guard lock(mutex_);
  // Ids are gathered first because reject_locked erases from pending_ and would invalidate the
  // loop's iterator.
  std::vector<std::string> ids;
  for (const auto& [id, entry] : pending_)
    if (entry->ask.session_id == session_id) ids.push_back(id);
  for (const auto& id : ids) reject_locked(id);
}

}  // namespace agentry
