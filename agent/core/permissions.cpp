/*
 * Parks the caller of ask() until its request is settled. Each request sits in pending_ as a
 * shared entry; reply(), reject_session() or the abort flag lead to settle_locked(), which removes
 * the entry, stores the decision, announces it and wakes the waiters. An "always" answer also adds
 * patterns to approved_, which approvals() hands out as allow rules. One mutex guards both maps.
 */
#include "core/permissions.h"

#include <algorithm>
#include <chrono>

namespace agentry {
namespace {

const char* reply_name(PermissionService::Reply reply) {
  switch (reply) {
    case PermissionService::Reply::Once: return "once";
    case PermissionService::Reply::Always: return "always";
    case PermissionService::Reply::Reject: break;
  }
  return "reject";
}

}  // namespace

PermissionService::Reply PermissionService::ask(const Ask& ask, const std::atomic<bool>& aborted) {
  // Shared ownership keeps the entry alive for the waiting caller after settle_locked erases it
  // from the map.
  auto entry = std::make_shared<Pending>();
  entry->ask = ask;
  const std::string id = ids_.ascending("per");
  entry->record = {{"id", id},
                   {"sessionID", ask.session_id},
                   {"permission", ask.permission},
                   {"patterns", ask.patterns},
                   {"always", ask.always},
                   {"metadata", ask.metadata.is_object() ? ask.metadata : json::object()}};
  if (ask.tool) entry->record["tool"] = *ask.tool;
  std::unique_lock lock(mutex_);
  pending_[id] = entry;
  // Published with the mutex held, so no reply can settle and announce the request before it has
  // been announced as asked.
  bus_.publish(ask.directory, events::permission_asked, entry->record);
  // A decision already stored wins over a stop, because the reply is tested before the abort flag.
  while (!entry->reply) {
    if (aborted.load()) {
      settle_locked(id, Reply::Reject);
      break;
    }
    // Setting the abort flag does not notify changed_, so the wait ends about every 50 ms to look
    // at it. The mutex is released meanwhile, which lets reply() in.
    changed_.wait_for(lock, std::chrono::milliseconds(50));
  }
  return *entry->reply;
}

// The caller must hold mutex_. The id must not refer to the map's own key, which erase destroys
// before the id is published; loops over pending_ therefore collect copies first. An id already
// gone is ignored, so a request is settled once.
void PermissionService::settle_locked(const std::string& id, Reply reply) {
  auto it = pending_.find(id);
  if (it == pending_.end()) return;
  auto entry = it->second;
  pending_.erase(it);
  entry->reply = reply;
  bus_.publish(entry->ask.directory, events::permission_replied,
               {{"sessionID", entry->ask.session_id}, {"requestID", id}, {"reply", reply_name(reply)}});
  changed_.notify_all();
}

json PermissionService::pending(const std::string& directory) const {
  std::lock_guard lock(mutex_);
  json out = json::array();
  for (const auto& [id, entry] : pending_)
    if (directory.empty() || entry->ask.directory == directory) out.push_back(entry->record);
  return out;
}

Outcome<json> PermissionService::reply(const std::string& request_id, const json& body,
                                       const std::optional<std::string>& session_id) {
  // Either key is accepted; when both are present "reply" wins, being looked up last.
  const json* response = nullptr;
  if (body.is_object())
    for (const char* key : {"response", "reply"})
      if (body.contains(key)) response = &body[key];
  Reply reply = Reply::Reject;
  if (!response || !response->is_string()) return std::unexpected(bad_request("'response' must be once, always or reject"));
  const std::string text = response->get<std::string>();
  if (text == "once") reply = Reply::Once;
  else if (text == "always") reply = Reply::Always;
  else if (text != "reject") return std::unexpected(bad_request("'response' must be once, always or reject"));

  std::lock_guard lock(mutex_);
  auto it = pending_.find(request_id);
  if (it == pending_.end() || (session_id && it->second->ask.session_id != *session_id))
    return std::unexpected(not_found("Permission request not found: " + request_id));
  // Copied because settling erases the map element the iterator points to, and the fields are
  // needed afterwards.
  const Ask ask = it->second->ask;
  settle_locked(request_id, reply);
  if (reply != Reply::Always) return json(true);

  auto& patterns = approved_[ask.directory][ask.permission];
  for (const auto& p : ask.always)
    if (std::find(patterns.begin(), patterns.end(), p) == patterns.end()) patterns.push_back(p);
  // The session's other requests that the new approvals cover.
  permission::Ruleset granted;
  // Built from the whole stored list, so earlier approvals count together with the new ones.
  for (const auto& p : patterns) granted.push_back({ask.permission, p, permission::Action::Allow});
  std::vector<std::string> covered;
  for (const auto& [id, entry] : pending_) {
    if (entry->ask.session_id != ask.session_id || entry->ask.permission != ask.permission) continue;
    // A value that matches no pattern evaluates to Ask, so one uncovered value keeps the request
    // waiting: with only "a" approved, a request for "a" and "c" stays pending.
    const bool all = std::all_of(entry->ask.patterns.begin(), entry->ask.patterns.end(), [&](const std::string& value) {
      return permission::evaluate(granted, ask.permission, value) == permission::Action::Allow;
    });
    // all_of is true for an empty list, so a request without patterns is excluded here.
    if (all && !entry->ask.patterns.empty()) covered.push_back(id);
  }
  // These requests are released as "always", but their own `always` patterns are not added to the
  // approvals.
  for (const auto& id : covered) settle_locked(id, Reply::Always);
  return json(true);
}

void PermissionService::reject_session(const std::string& session_id) {
  std::lock_guard lock(mutex_);
  std::vector<std::string> ids;
  for (const auto& [id, entry] : pending_)
    if (entry->ask.session_id == session_id) ids.push_back(id);
  for (const auto& id : ids) settle_locked(id, Reply::Reject);
}

permission::Ruleset PermissionService::approvals(const std::string& directory) const {
  std::lock_guard lock(mutex_);
  permission::Ruleset rules;
  auto it = approved_.find(directory);
  if (it == approved_.end()) return rules;
  for (const auto& [kind, patterns] : it->second)
    for (const auto& p : patterns) rules.push_back({kind, p, permission::Action::Allow});
  return rules;
}

void PermissionService::forget_approvals(const std::optional<std::string>& directory) {
  std::lock_guard lock(mutex_);
  if (directory) approved_.erase(*directory);
  else approved_.clear();
}

}  // namespace agentry
