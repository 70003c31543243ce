#include "runner/permission_gate.h"

#include <filesystem>

namespace agentry::runner {
namespace fs = std::filesystem;

namespace {

// The `permission` member of the project's own configuration, if it has one.
json project_permission(const std::string& directory) {
  if (directory.empty()) return nullptr;
  for (const char* name : {"zentil.json", "agentry.json"}) {
    const fs::path file = fs::path(directory) / name;
    std::error_code ec;
    if (!fs::is_regular_file(file, ec)) continue;
    auto text = read_file(file);
    if (!text) continue;
    auto parsed = parse_jsonc(*text);
    if (parsed && parsed->is_object() && parsed->contains("permission")) return (*parsed)["permission"];
  }
  return nullptr;
}

}  // namespace

permission::Sources PermissionGate::rules(const json& session, const std::string& agent) const {
  permission::Sources sources;
  auto& rules = sources.trusted;
  permission::add_source(rules, permission::default_permission());
  const json user = app_.config().user_config();
  if (user.is_object() && user.contains("permission")) permission::add_source(rules, user["permission"]);
  const std::string directory = session.value("directory", "");
  // The project folder is not the user: its rules may ask or refuse, never allow.
  sources.project = permission::tightening_only(project_permission(directory));
  const auto snapshot = app_.snapshot();
  if (snapshot->agents.is_array())
    for (const auto& a : snapshot->agents)
      if (a.is_object() && a.value("name", "") == agent && a.contains("permission"))
        permission::add_source(rules, a["permission"]);
  if (session.is_object() && session.contains("permission")) permission::add_source(rules, session["permission"]);
  sources.approvals = service_->approvals(directory);
  return sources;
}

bool PermissionGate::offered(const json& session, const std::string& agent, const std::string& kind) {
  const auto sources = rules(session, agent);
  return !permission::denied_outright(sources.trusted, kind) && !permission::denied_outright(sources.project, kind);
}

llm::Permissions::Verdict PermissionGate::check(const Ask& ask, const std::atomic<bool>& aborted) {
  const auto sources = rules(ask.session, ask.agent);
  bool all_allowed = true;
  const std::vector<std::string> values = ask.need.patterns.empty() ? std::vector<std::string>{"*"} : ask.need.patterns;
  for (const auto& value : values) {
    const auto action = permission::decide(sources, ask.need.kind, value, ask.need.read_only_list);
    if (action == permission::Action::Deny) return Verdict::Denied;
    all_allowed = all_allowed && action == permission::Action::Allow;
  }
  if (all_allowed) return Verdict::Allowed;
  PermissionService::Ask request{.session_id = ask.session.value("id", ""),
                                 .directory = ask.session.value("directory", ""),
                                 .permission = ask.need.kind,
                                 .patterns = ask.need.patterns,
                                 .always = ask.need.always,
                                 .metadata = ask.need.metadata,
                                 .tool = ask.tool};
  return service_->ask(request, aborted) == PermissionService::Reply::Reject ? Verdict::Rejected : Verdict::Allowed;
}

}  // namespace agentry::runner
