#include "runner/permission_gate.h"

#include <sys/stat.h>

#include <filesystem>
#include <iterator>

#include "agentry/tools/sandbox.h"

namespace agentry::runner {
namespace fs = std::filesystem;

namespace {

constexpr const char* kProjectConfigs[] = {"zentil.json", "agentry.json"};
constexpr size_t kMaxProjects = 256;
constexpr time_t kRacySeconds = 2;

}  // namespace

bool ProjectPermissions::Stamp::operator==(const Stamp& o) const {
  return device == o.device && inode == o.inode && size == o.size && modified.tv_sec == o.modified.tv_sec &&
         modified.tv_nsec == o.modified.tv_nsec && changed.tv_sec == o.changed.tv_sec &&
         changed.tv_nsec == o.changed.tv_nsec;
}

ProjectPermissions::Stamps ProjectPermissions::stamps_of(const std::string& directory) {
  Stamps out;
  for (const char* name : kProjectConfigs) {
    struct stat st{};
    if (::stat((fs::path(directory) / name).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
      out.emplace_back();
      continue;
    }
    out.push_back(Stamp{st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim});
  }
  return out;
}

bool ProjectPermissions::settled(const Stamps& stamps) {
  const time_t now = std::time(nullptr);
  for (const auto& s : stamps)
    if (s && (now - s->modified.tv_sec < kRacySeconds || now - s->changed.tv_sec < kRacySeconds)) return false;
  return true;
}

json ProjectPermissions::get(const std::string& directory) {
  if (directory.empty()) return nullptr;
  const Stamps stamps = stamps_of(directory);
  {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(directory);
    if (it != entries_.end() && it->second.stamps == stamps) return it->second.permission;
  }
  json permission = nullptr;
  for (size_t i = 0; i < std::size(kProjectConfigs); ++i) {
    if (!stamps[i]) continue;
    auto text = read_file(fs::path(directory) / kProjectConfigs[i]);
    if (!text) continue;
    auto parsed = parse_jsonc(*text);
    if (parsed && parsed->is_object() && parsed->contains("permission")) {
      permission = (*parsed)["permission"];
      break;
    }
  }
  // A file that may still change within its times' resolution is not kept; neither is one
  // that changed while it was read.
  if (settled(stamps) && stamps_of(directory) == stamps) {
    std::lock_guard lock(mutex_);
    if (entries_.size() >= kMaxProjects && !entries_.contains(directory)) entries_.clear();
    entries_[directory] = Entry{stamps, permission};
  }
  return permission;
}

permission::Sources PermissionGate::rules(const json& session, const std::string& agent) const {
  permission::Sources sources;
  auto& rules = sources.trusted;
  permission::add_source(rules, permission::default_permission());
  const json user = app_.config().user_config();
  if (user.is_object() && user.contains("permission")) permission::add_source(rules, user["permission"]);
  const std::string directory = session.value("directory", "");
  // The project folder is not the user: its rules may ask or refuse, never allow.
  sources.project = permission::tightening_only(project_.get(directory));
  const auto snapshot = app_.snapshot();
  if (snapshot->agents.is_array())
    for (const auto& a : snapshot->agents)
      if (a.is_object() && a.value("name", "") == agent && a.contains("permission"))
        permission::add_source(rules, a["permission"]);
  if (session.is_object() && session.contains("permission")) permission::add_source(rules, session["permission"]);
  sources.approvals = requests_->approvals(directory);
  return sources;
}

bool PermissionGate::offered(const json& session, const std::string& agent, const std::string& kind) {
  const auto sources = rules(session, agent);
  return !permission::denied_outright(sources.trusted, kind) && !permission::denied_outright(sources.project, kind);
}

llm::Permissions::Verdict PermissionGate::check(const Ask& ask, std::stop_token stop) {
  const auto sources = rules(ask.session, ask.agent);
  const std::vector<std::string> values = ask.need.patterns.empty() ? std::vector<std::string>{"*"} : ask.need.patterns;
  const std::string& kind = ask.need.kind;
  bool all_allowed = true, contained = false;
  if (kind == permission::kProtectedWrite) {
    // A change to a file that makes tools run code: a rule may refuse it (as an edit too), only
    // an answer allows it.
    for (const auto& value : values)
      if (permission::decide(sources, kind, value, false) == permission::Action::Deny ||
          permission::decide(sources, "edit", value, false) == permission::Action::Deny)
        return Verdict::Denied;
    all_allowed = false;
  } else {
    // The built-in read-only list lets a command run only where the sandbox contains it.
    const bool list = ask.need.read_only_list && kind == "bash" && sandbox::status().available;
    for (const auto& value : values) {
      const auto action = permission::decide(sources, kind, value, list);
      if (action == permission::Action::Deny) return Verdict::Denied;
      if (action != permission::Action::Allow) {
        all_allowed = false;
      } else if (list && permission::decide(sources, kind, value, false) != permission::Action::Allow) {
        contained = true;  // allowed by the list alone, not by the user's rules or answers
      }
    }
  }
  if (all_allowed) return contained ? Verdict::Contained : Verdict::Allowed;
  PendingRequests::PermissionAsk request{.session_id = ask.session.value("id", ""),
                                         .directory = ask.session.value("directory", ""),
                                         .permission = kind,
                                         .patterns = ask.need.patterns,
                                         .always = ask.need.always,
                                         .metadata = ask.need.metadata,
                                         .tool = ask.tool};
  return requests_->ask_permission(request, std::move(stop)) == PendingRequests::Reply::Reject ? Verdict::Rejected
                                                                                               : Verdict::Allowed;
}

}  // namespace agentry::runner
