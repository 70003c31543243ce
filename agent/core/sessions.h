#pragma once

// Sessions and their messages: each change is stored before it is announced.

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/event_bus.h"
#include "core/failure.h"
#include "core/ids.h"
#include "core/projects.h"
#include "core/storage.h"

namespace agentry {

// Sessions with their messages, parts, to-dos, diffs and run status. Every change is
// stored first and then announced under the session's own directory.
class SessionService {
 public:
  SessionService(Storage& storage, EventBus& bus, IdGenerator& ids, ProjectService& projects,
                 std::string version)
      : storage_(storage), bus_(bus), ids_(ids), projects_(projects),
        version_(std::move(version)) {}

  // Body fields: parentID, title, permission (all optional).
  // `fill` stores what the new session starts with (a fork's messages) before anyone hears of
  // it; when it fails the session is removed again and nothing is announced.
  Outcome<json> create(const std::string& directory, const json& body,
                       const std::function<Outcome<void>(const json& session)>& fill = nullptr);
  Outcome<json> get(const std::string& id);
  // Non-archived sessions of a directory, newest first.
  std::vector<json> list(const SessionQuery& query);
  // The listing as JSON array text (what GET /session answers).
  std::shared_ptr<const std::string> list_text(const SessionQuery& query);
  std::vector<json> children(const std::string& id);
  // Body fields: title, time.archived (null to restore).
  Outcome<json> update(const std::string& id, const json& body);
  // Reads, changes and stores the session as one step that no other change of it (a rename,
  // the end of a turn, a title) can split, then hands the stored record to `announce` before
  // the next change may start. False when the session is gone or `change` returned false.
  bool change(const std::string& id, const std::function<bool(json&)>& change,
              const std::function<void(const json&)>& announce);
  // Deletes the session and its descendants, children first.
  Outcome<void> remove(const std::string& id);

  // Sessions of the directory that are not idle.
  json statuses(const std::string& directory);
  void set_status(const std::string& session_id, const json& status);

  Outcome<json> messages(const std::string& id, std::optional<size_t> limit);
  Outcome<json> todos(const std::string& id);
  Outcome<json> diff(const std::string& id);

  // For the model loop: store, then announce.
  Outcome<void> put_message(const json& info);
  Outcome<void> remove_message(const std::string& session_id, const std::string& message_id);
  // Announces the whole part; a streamed text's delta goes out with its offset from the run
  // (`SessionLoop::Run::save_part_delta`), never from here.
  Outcome<void> put_part(const json& part);
  Outcome<void> remove_part(const std::string& session_id, const std::string& message_id,
                            const std::string& part_id);
  Outcome<void> put_todos(const std::string& session_id, const json& todos);
  Outcome<void> put_diff(const std::string& session_id, const json& diff);
  // Announces an event about a session under its directory.
  void publish(const std::string& session_id, EventType type, json properties);

  // Called for each session about to be deleted, so a running turn can stop.
  std::function<void(const std::string& session_id)> on_delete;

 private:
  std::optional<std::string> directory_of(const std::string& session_id);

  Storage& storage_;
  EventBus& bus_;
  IdGenerator& ids_;
  ProjectService& projects_;
  std::string version_;
  // Serialises read-modify-write of session records, so an update never revives a session
  // that a delete just removed.
  std::recursive_mutex mutex_;
  // session id -> (directory, status) for sessions that are not idle
  std::map<std::string, std::pair<std::string, json>> status_;
};

}  // namespace agentry
