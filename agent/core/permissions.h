#pragma once

// Permission requests waiting for the user, and the approvals given with "always".
//
// `ask` announces `permission.asked` and blocks its caller (a session's run) until the reply,
// or until the run is stopped, which counts as a rejection and is announced as one. Every
// reply is announced once with `permission.replied`; a reply for a request that is no longer
// pending is a 404 and changes nothing. "always" approves the request's `always` patterns for
// the directory until its instance is disposed or the server stops, and settles the session's other pending requests that
// those approvals now cover.

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/event_bus.h"
#include "core/failure.h"
#include "core/ids.h"
#include "core/permission_rules.h"

namespace agentry {

class PermissionService {
 public:
  enum class Reply { Once, Always, Reject };

  struct Ask {
    std::string session_id;
    std::string directory;
    std::string permission;  // the kind
    std::vector<std::string> patterns;
    std::vector<std::string> always;
    json metadata = json::object();
    std::optional<json> tool;  // {messageID, callID}
  };

  PermissionService(EventBus& bus, IdGenerator& ids) : bus_(bus), ids_(ids) {}

  Reply ask(const Ask& ask, const std::atomic<bool>& aborted);
  // PermissionRequest records of the directory's sessions (all when `directory` is empty).
  json pending(const std::string& directory) const;
  // Body `{response: "once"|"always"|"reject"}`. With `session_id`, a request of another
  // session is not found.
  Outcome<json> reply(const std::string& request_id, const json& body, const std::optional<std::string>& session_id = std::nullopt);
  // Rejects every pending request of the session (its run is stopping or it is deleted).
  void reject_session(const std::string& session_id);
  // The "always" approvals of a directory, as allow rules.
  permission::Ruleset approvals(const std::string& directory) const;
  // Drops the "always" approvals of one directory, or of all.
  void forget_approvals(const std::optional<std::string>& directory = std::nullopt);

 private:
  struct Pending {
    Ask ask;
    json record;
    std::optional<Reply> reply;
  };
  void settle_locked(const std::string& id, Reply reply);

  EventBus& bus_;
  IdGenerator& ids_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::string, std::shared_ptr<Pending>> pending_;
  // directory -> kind -> patterns
  std::map<std::string, std::map<std::string, std::vector<std::string>>> approved_;
};

}  // namespace agentry
