#pragma once

// The loop's permission checks over the server's configuration and pending requests. Rules
// come from the defaults, the global configuration, the agent and the session; the project's
// `zentil.json` or `agentry.json` may only tighten them; the "always" approvals of the
// directory turn an ask into an allow (see core/permission_rules.h).

#include <memory>
#include <string>

#include "agentry/llm/session_interfaces.h"
#include "core/app.h"
#include "core/permission_rules.h"
#include "core/permissions.h"

namespace agentry::runner {

class PermissionGate final : public llm::Permissions {
 public:
  PermissionGate(App& app, std::shared_ptr<PermissionService> service) : app_(app), service_(std::move(service)) {}

  bool offered(const json& session, const std::string& agent, const std::string& kind) override;
  Verdict check(const Ask& ask, const std::atomic<bool>& aborted) override;

  permission::Sources rules(const json& session, const std::string& agent) const;

 private:
  App& app_;
  std::shared_ptr<PermissionService> service_;
};

}  // namespace agentry::runner
