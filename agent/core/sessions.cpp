/*
 * Carries out changes to sessions, messages, parts, to-dos and diffs: a method hands the record to
 * storage_ and, if that succeeded, publishes an event under the session's directory. mutex_ covers
 * the read, change and store of update and change, the deletions in remove, and status_, which
 * lives in memory alone. The message and part methods do not take it and rely on the storage's own
 * locking. Storage failures come back as unknown_error, apart from change, which logs them and
 * returns false.
 */
#include "core/sessions.h"

#include <functional>
#include <optional>

#include "core/clock.h"
#include "core/event_limits.h"
#include "zentil/common/log.h"

namespace agentry {

std::optional<std::string> SessionService::directory_of(const std::string& session_id) {
  auto session = storage_.session(session_id);
  if (!session) return std::nullopt;
  return session->value("directory", std::string());
}

// A null body counts as an empty object. The fields are checked before the project is looked up
// and an id is drawn, so a bad request leaves nothing behind.
Outcome<json> SessionService::create(const std::string& directory, const json& body,
                                     const std::function<Outcome<void>(const json& session)>& fill) {
  if (!body.is_object() && !body.is_null())
    return std::unexpected(bad_request("The request body must be an object"));
  const json fields = body.is_object() ? body : json::object();
  json session = {{"directory", directory}, {"version", version_}};
  if (fields.contains("parentID") && !fields["parentID"].is_null()) {
    if (!fields["parentID"].is_string())
      return std::unexpected(bad_request("parentID must be a string"));
    const auto parent_id = fields["parentID"].get<std::string>();
    if (!storage_.session(parent_id))
      return std::unexpected(not_found("Session not found: " + parent_id));
    session["parentID"] = parent_id;
  }
  if (fields.contains("title") && !fields["title"].is_null() && !fields["title"].is_string())
    return std::unexpected(bad_request("title must be a string"));
  if (fields.contains("permission") && !fields["permission"].is_null())
    session["permission"] = fields["permission"];

  auto project = projects_.current(directory);
  if (!project) return std::unexpected(project.error());
  const auto now = now_ms();
  // Listings sort by ascending id and are to show the newest first, which depends on these ids
  // descending.
  session["id"] = ids_.descending("ses");
  session["projectID"] = (*project)["id"];
  session["title"] = fields.contains("title") && fields["title"].is_string()
                         ? fields["title"].get<std::string>()
                         : (session.contains("parentID") ? "Child session - " : "New session - ") +
                               iso_time(now);
  session["time"] = {{"created", now}, {"updated", now}};
  // The session and what it starts with are stored in one transaction: a crash in between
  // leaves neither, never a session with part of its messages.
  std::optional<Failure> failed;
  // A Storage::Result carries just a message, so the Failure from fill is kept aside in failed.
  // That way the caller gets the original kind of error, and unknown_error is used only when the
  // storage itself failed.
  auto stored = storage_.transaction([&]() -> Storage::Result {
    if (auto r = storage_.put_session(session); !r) return r;
    if (!fill) return {};
    auto filled = fill(session);
    if (filled) return {};
    failed = filled.error();
    return std::unexpected(filled.error().message);
  });
  if (!stored) return std::unexpected(failed ? *failed : unknown_error(stored.error()));
  bus_.publish(directory, events::session_created, {{"info", session}});
  return session;
}

Outcome<json> SessionService::get(const std::string& id) {
  auto session = storage_.session(id);
  if (!session) return std::unexpected(not_found("Session not found: " + id));
  return *session;
}

std::vector<json> SessionService::list(const SessionQuery& query) { return storage_.sessions(query); }

std::shared_ptr<const std::string> SessionService::list_text(const SessionQuery& query) {
  return storage_.sessions_text(query);
}

std::vector<json> SessionService::children(const std::string& id) {
  return storage_.children(id);
}

// Changes are made on a copy of the record and stored at the end, so a request with a good title
// and a bad time.archived changes nothing.
Outcome<json> SessionService::update(const std::string& id, const json& body) {
  if (!body.is_object()) return std::unexpected(bad_request("The request body must be an object"));
  std::lock_guard lock(mutex_);
  auto session = storage_.session(id);
  if (!session) return std::unexpected(not_found("Session not found: " + id));
  if (body.contains("title")) {
    if (!body["title"].is_string()) return std::unexpected(bad_request("title must be a string"));
    (*session)["title"] = body["title"];
    (*session)["time"]["updated"] = now_ms();
  }
  if (body.contains("time")) {
    const auto& time = body["time"];
    if (!time.is_object()) return std::unexpected(bad_request("time must be an object"));
    if (time.contains("archived")) {
      const auto& archived = time["archived"];
      // null brings the session back by removing the key; archiving does not touch time.updated.
      if (archived.is_null()) (*session)["time"].erase("archived");
      else if (archived.is_number()) (*session)["time"]["archived"] = archived;
      else return std::unexpected(bad_request("time.archived must be a number of milliseconds"));
    }
  }
  if (auto r = storage_.put_session(*session); !r) return std::unexpected(unknown_error(r.error()));
  bus_.publish((*session)["directory"].get<std::string>(), events::session_updated,
               {{"info", *session}});
  return *session;
}

// Both callbacks run with mutex_ held. It is recursive, so they may call methods of this service
// on the same thread, but long work in them holds up other changes. A false result also covers a
// failed write, which is only logged.
bool SessionService::change(const std::string& id, const std::function<bool(json&)>& change,
                            const std::function<void(const json&)>& announce) {
  std::lock_guard lock(mutex_);
  auto session = storage_.session(id);
  if (!session || !change(*session)) return false;
  if (auto r = storage_.put_session(*session); !r) {
    zentil::log::error("agentry: could not store session ", id, ": ", r.error());
    return false;
  }
  announce(*session);
  return true;
}

Outcome<void> SessionService::remove(const std::string& id) {
  if (!storage_.session(id)) return std::unexpected(not_found("Session not found: " + id));
  // Children before their parents.
  std::vector<std::string> order;
  // Post-order walk: if A has child B and B has child C, order is C, B, A. A failure halfway thus
  // leaves the remaining sessions with their parents still in place.
  std::function<void(const std::string&)> collect = [&](const std::string& sid) {
    for (const auto& child : storage_.children(sid)) collect(child["id"].get<std::string>());
    order.push_back(sid);
  };
  collect(id);
  // Running turns stop first, outside the lock: they may still write to their session.
  if (on_delete)
    for (const auto& sid : order) on_delete(sid);
  std::lock_guard lock(mutex_);
  for (const auto& sid : order) {
    // Read again under the lock, since the session may have gone in the meantime, and because the
    // event needs the record that the deletion removes.
    auto session = storage_.session(sid);
    if (!session) continue;
    if (auto r = storage_.delete_session(sid); !r) return std::unexpected(unknown_error(r.error()));
    status_.erase(sid);
    bus_.publish((*session)["directory"].get<std::string>(), events::session_deleted,
                 {{"info", *session}});
  }
  return {};
}

json SessionService::statuses(const std::string& directory) {
  std::lock_guard lock(mutex_);
  json out = json::object();
  for (const auto& [id, entry] : status_)
    if (entry.first == directory) out[id] = entry.second;
  return out;
}

// A status without a type counts as idle. Idle sessions are dropped from status_, so statuses
// needs no filter for them. The event is published for idle too, after the lock is released.
void SessionService::set_status(const std::string& session_id, const json& status) {
  const auto directory = directory_of(session_id);
  if (!directory) return;
  {
    std::lock_guard lock(mutex_);
    if (status.value("type", "idle") == "idle") status_.erase(session_id);
    else status_[session_id] = {*directory, status};
  }
  bus_.publish(*directory, events::session_status, {{"sessionID", session_id}, {"status", status}});
}

Outcome<json> SessionService::messages(const std::string& id, std::optional<size_t> limit) {
  if (!storage_.session(id)) return std::unexpected(not_found("Session not found: " + id));
  return json(storage_.messages(id, limit));
}

Outcome<json> SessionService::todos(const std::string& id) {
  if (!storage_.session(id)) return std::unexpected(not_found("Session not found: " + id));
  return storage_.todos(id);
}

Outcome<json> SessionService::diff(const std::string& id) {
  if (!storage_.session(id)) return std::unexpected(not_found("Session not found: " + id));
  return storage_.diff(id);
}

// If the session no longer exists there is no directory to publish under, and the event is
// dropped.
void SessionService::publish(const std::string& session_id, EventType type, json properties) {
  if (const auto directory = directory_of(session_id))
    bus_.publish(*directory, type, std::move(properties));
}

Outcome<void> SessionService::put_message(const json& info) {
  if (auto r = storage_.put_message(info); !r) return std::unexpected(unknown_error(r.error()));
  publish(info.value("sessionID", ""), events::message_updated, {{"info", info}});
  return {};
}

// The storage deletes the message's parts along with it; listeners get this one event and none per
// part.
Outcome<void> SessionService::remove_message(const std::string& session_id,
                                             const std::string& message_id) {
  if (auto r = storage_.delete_message(message_id); !r)
    return std::unexpected(unknown_error(r.error()));
  publish(session_id, events::message_removed, {{"sessionID", session_id}, {"messageID", message_id}});
  return {};
}

// The storage only queues the part, so success here means accepted, not yet on disk. A batch that
// fails later is noted under the session and shows in Storage::write_failure.
Outcome<void> SessionService::put_part(const json& part) {
  if (auto r = storage_.put_part(part); !r) return std::unexpected(unknown_error(r.error()));
  publish(part.value("sessionID", ""), events::message_part_updated, part_event(part));
  return {};
}

Outcome<void> SessionService::remove_part(const std::string& session_id,
                                          const std::string& message_id,
                                          const std::string& part_id) {
  if (auto r = storage_.delete_part(part_id); !r) return std::unexpected(unknown_error(r.error()));
  publish(session_id, events::message_part_removed,
          {{"sessionID", session_id}, {"messageID", message_id}, {"partID", part_id}});
  return {};
}

// The list replaces the stored one as a whole, and the event carries it whole. put_diff works
// likewise.
Outcome<void> SessionService::put_todos(const std::string& session_id, const json& todos) {
  if (auto r = storage_.put_todos(session_id, todos); !r)
    return std::unexpected(unknown_error(r.error()));
  publish(session_id, events::todo_updated, {{"sessionID", session_id}, {"todos", todos}});
  return {};
}

Outcome<void> SessionService::put_diff(const std::string& session_id, const json& diff) {
  if (auto r = storage_.put_diff(session_id, diff); !r)
    return std::unexpected(unknown_error(r.error()));
  publish(session_id, events::session_diff, {{"sessionID", session_id}, {"diff", diff}});
  return {};
}

}  // namespace agentry
