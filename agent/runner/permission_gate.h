#pragma once

// The loop's permission checks over the server's configuration and pending requests. Rules
// come from the defaults, the global configuration, the agent and the session; the project's
// `zentil.json` or `agentry.json` may only tighten them; the "always" approvals of the
// directory turn an ask into an allow (see core/permission_rules.h).

#include <sys/types.h>

#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "agentry/llm/session_interfaces.h"
#include "core/app.h"
#include "core/pending_requests.h"
#include "core/permission_rules.h"

namespace agentry::runner {

// The `permission` member of a project's own configuration (`zentil.json`, else
// `agentry.json`; null when neither has one). The files are read again only when one of them
// changes (another file, size, modification or change time); one changed within the last
// seconds is read again on every call, as a change in the same clock tick keeps its times.
class ProjectPermissions {
 public:
  json get(const std::string& directory);

 private:
  struct Stamp {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{}, changed{};
    bool operator==(const Stamp& o) const;
  };
  using Stamps = std::vector<std::optional<Stamp>>;  // one per file name; none: no regular file
  struct Entry {
    Stamps stamps;
    json permission;
  };
  static Stamps stamps_of(const std::string& directory);
  static bool settled(const Stamps& stamps);

  std::mutex mutex_;
  std::map<std::string, Entry> entries_;
};

class PermissionGate final : public llm::Permissions {
 public:
  PermissionGate(App& app, std::shared_ptr<PendingRequests> requests) : app_(app), requests_(std::move(requests)) {}

  bool offered(const json& session, const std::string& agent, const std::string& kind) override;
  Verdict check(const Ask& ask, std::stop_token stop) override;

  permission::Sources rules(const json& session, const std::string& agent) const;

 private:
  App& app_;
  std::shared_ptr<PendingRequests> requests_;
  mutable ProjectPermissions project_;
};

}  // namespace agentry::runner
