/*
 * Maps a directory to the repository around it, derives a project id and keeps that project's
 * record in storage. resolve() walks up to a ".git" entry, asks git for the root commits and
 * caches the answer; register_root() stores a record the first time an id is seen, and the editing
 * methods rewrite it and announce the change. The mutex guards the caches and each
 * read-change-write of a record. It is not recursive, so resolve() has to return before
 * register_root() locks it.
 */
#include "core/projects.h"

#include <algorithm>

#include "core/clock.h"
#include "core/git_safety.h"
#include "zentil/common/process.h"
#include "zentil/common/text.h"

namespace agentry {
namespace {

// The root commits name the project; listing them runs nothing the repository names.
std::vector<std::string> rev_list_args() {
  auto args = git::read_options();
  for (const char* a : {"rev-list", "--max-parents=0", "--all"}) args.emplace_back(a);
  return args;
}

namespace fs = std::filesystem;

// Hashes the text to 64 bits and prints 16 hex digits, leading zeros included. The result becomes
// part of stored project ids, so changing the constants would give existing folders new ids.
std::string fnv_hex(const std::string& text) {
  std::uint64_t h = 1469598103934665603ULL;
  // Unsigned, so that bytes above 127 are not sign-extended into the upper bits of the hash.
  for (unsigned char c : text) {
    h ^= c;
    h *= 1099511628211ULL;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (int shift = 60; shift >= 0; shift -= 4) out.push_back(kHex[(h >> shift) & 0xF]);
  return out;
}

ProjectRoot find_root(const fs::path& start) {
  std::error_code ec;
  fs::path dir = fs::absolute(start, ec).lexically_normal();
  // A trailing slash leaves an empty last component: "/a/b/" becomes "/a/b", so the walk does not
  // visit the same folder twice.
  if (!dir.empty() && !dir.has_filename()) dir = dir.parent_path();
  for (fs::path p = dir;; p = p.parent_path()) {
    const fs::path dot_git = p / ".git";
    if (fs::is_directory(dot_git, ec)) return {"", p, dot_git, true};
    if (fs::is_regular_file(dot_git, ec)) {
      // A linked worktree: ".git" names the main repository's worktrees/<name> folder.
      auto text = read_file(dot_git);
      std::string line = text ? std::string(zentil::text::trim(*text)) : "";
      if (line.rfind("gitdir:", 0) == 0) {
        fs::path git_dir = std::string(zentil::text::trim(line.substr(7)));
        // A relative gitdir is relative to the folder that holds the ".git" file, not to the
        // process's working directory.
        if (git_dir.is_relative()) git_dir = (p / git_dir).lexically_normal();
        fs::path main = p;
        const auto s = git_dir.string();
        // "/r/.git/worktrees/x" gives the main folder "/r", so linked worktrees share one project.
        // A gitdir of another shape keeps the folder where the file was found.
        if (const auto at = s.find("/.git/worktrees/"); at != std::string::npos)
          main = s.substr(0, at);
        return {"", main, git_dir, true};
      }
    }
    // The filesystem root is its own parent, which ends the walk. A ".git" file without a gitdir
    // line does not stop it earlier.
    if (p == p.parent_path()) break;
  }
  return {"global", "/", {}, false};
}

}  // namespace

ProjectRoot ProjectService::resolve(const std::string& directory) {
  {
    // Held just for the lookup: the directory walk and the git run happen unlocked, so a slow
    // repository does not hold up other callers. Two threads may then work out the same directory,
    // each storing its result.
    std::lock_guard lock(mutex_);
    if (auto it = cache_.find(directory); it != cache_.end()) return it->second;
  }
  ProjectRoot root = find_root(directory);
  if (root.git) {
    std::lock_guard lock(mutex_);
    // Another folder or linked worktree of this repository may already have paid for the git run.
    // Only the id is taken over; git_dir stays the one found for this directory.
    if (auto it = ids_by_worktree_.find(root.worktree); it != ids_by_worktree_.end()) {
      root.id = it->second;
      cache_[directory] = root;
      return root;
    }
  }
  if (root.git) {
    auto out = zentil::process::run(
        {.program = "git", .args = rev_list_args(), .env = {{"GIT_TERMINAL_PROMPT", "0"}}, .cwd = root.worktree},
        {.limit = std::chrono::seconds(10), .max_output = 16u << 20});
    std::vector<std::string> roots;
    if (out && out->succeeded()) {
      size_t pos = 0;
      while (pos < out->stdout_bytes.size()) {
        // The last line may lack a newline; it then ends at the end of the output, and the next
        // position stops the loop.
        auto end = out->stdout_bytes.find('\n', pos);
        if (end == std::string::npos) end = out->stdout_bytes.size();
        if (auto line = std::string(zentil::text::trim(out->stdout_bytes.substr(pos, end - pos))); !line.empty())
          roots.push_back(line);
        pos = end + 1;
      }
    }
    // Joined histories can have several root commits. Sorting makes the id the smallest hash,
    // whatever order git lists them in. If the git run fails the list is empty, and the folder
    // name is hashed instead.
    std::sort(roots.begin(), roots.end());
    // A repository without commits has no root commit yet: name it by its folder.
    root.id = roots.empty() ? "git-" + fnv_hex(root.worktree.string()) : roots.front();
  }
  std::lock_guard lock(mutex_);
  cache_[directory] = root;
  if (root.git) ids_by_worktree_[root.worktree] = root.id;
  return root;
}

// An existing record is returned unchanged and without an event, even if its worktree differs from
// the one passed in. Holding the mutex from lookup to store keeps two simultaneous first uses from
// registering the project twice.
Outcome<json> ProjectService::register_root(const ProjectRoot& root) {
  std::lock_guard lock(mutex_);
  if (auto existing = storage_.project(root.id)) return *existing;
  const auto now = now_ms();
  json project = {{"id", root.id},
                  {"worktree", root.worktree.string()},
                  {"sandboxes", json::array()},
                  {"time", {{"created", now}, {"updated", now}}}};
  if (root.git) project["vcs"] = "git";
  if (auto r = storage_.put_project(project); !r) return std::unexpected(unknown_error(r.error()));
  bus_.publish(std::nullopt, events::project_updated, project);
  return project;
}

Outcome<json> ProjectService::current(const std::string& directory) {
  return register_root(resolve(directory));
}

Outcome<json> ProjectService::ensure(const std::string& id, const fs::path& worktree) {
  // With git false the record gets no "vcs" field, and no repository is looked for.
  return register_root({id, worktree, {}, false});
}

std::vector<json> ProjectService::list() { return storage_.projects(); }

// Storing and announcing come after every check has passed, so a patch with one bad field is
// refused as a whole.
Outcome<json> ProjectService::update(const std::string& id, const json& patch) {
  if (!patch.is_object()) return std::unexpected(bad_request("The update must be an object"));
  std::lock_guard lock(mutex_);
  auto project = storage_.project(id);
  if (!project) return std::unexpected(not_found("Project not found: " + id));
  if (patch.contains("name")) {
    if (!patch["name"].is_string() && !patch["name"].is_null())
      return std::unexpected(bad_request("name must be a string"));
    // Null removes the name, while leaving the key out keeps it.
    if (patch["name"].is_null()) project->erase("name");
    else (*project)["name"] = patch["name"];
  }
  for (const char* group : {"icon", "commands"}) {
    // A null group is skipped, not cleared; single entries are removed by setting them to null.
    if (!patch.contains(group) || patch[group].is_null()) continue;
    if (!patch[group].is_object())
      return std::unexpected(bad_request(std::string(group) + " must be an object"));
    json merged = project->value(group, json::object());
    // Merged key by key: icon {color: "red", url: "u"} patched with {color: null} becomes {url:
    // "u"}.
    for (const auto& [key, value] : patch[group].items()) {
      if (!value.is_string() && !value.is_null())
        return std::unexpected(bad_request(std::string(group) + "." + key + " must be a string"));
      if (value.is_null()) merged.erase(key);
      else merged[key] = value;
    }
    (*project)[group] = merged;
  }
  (*project)["time"]["updated"] = now_ms();
  if (auto r = storage_.put_project(*project); !r) return std::unexpected(unknown_error(r.error()));
  bus_.publish(std::nullopt, events::project_updated, *project);
  return *project;
}

Outcome<json> ProjectService::edit_sandboxes(const std::string& id, const std::string& directory, bool add) {
  std::lock_guard lock(mutex_);
  auto project = storage_.project(id);
  if (!project) return std::unexpected(not_found("Project not found: " + id));
  json sandboxes = json::array();
  // The directory is filtered out first in both cases, so adding never duplicates it but moves it
  // to the end: adding "a" to ["a", "b"] gives ["b", "a"]. Removing an absent one still updates
  // the time and announces the project.
  for (const auto& s : project->value("sandboxes", json::array()))
    if (s != directory) sandboxes.push_back(s);
  if (add) sandboxes.push_back(directory);
  (*project)["sandboxes"] = sandboxes;
  (*project)["time"]["updated"] = now_ms();
  if (auto r = storage_.put_project(*project); !r) return std::unexpected(unknown_error(r.error()));
  bus_.publish(std::nullopt, events::project_updated, *project);
  return *project;
}

Outcome<json> ProjectService::add_sandbox(const std::string& id, const std::string& directory) {
  return edit_sandboxes(id, directory, true);
}

Outcome<json> ProjectService::remove_sandbox(const std::string& id, const std::string& directory) {
  return edit_sandboxes(id, directory, false);
}

json ProjectService::vcs(const std::string& directory) {
  const auto root = resolve(directory);
  if (!root.git) return json::object();
  // git_dir is the worktree's own folder for a linked worktree, so this reads the branch checked
  // out there and not the main one's. HEAD is read afresh on each call.
  auto head = read_file(root.git_dir / "HEAD");
  if (!head) return json::object();
  const std::string line = std::string(zentil::text::trim(*head));
  const std::string prefix = "ref: refs/heads/";
  // Everything after the prefix is kept, slashes included: "ref: refs/heads/feature/x" gives
  // "feature/x".
  if (line.rfind(prefix, 0) == 0) return {{"branch", line.substr(prefix.size())}};
  // A detached HEAD holds a commit hash, whose first seven characters are shown in place of a
  // branch name.
  return {{"branch", line.substr(0, 7)}};
}

void ProjectService::forget(const std::optional<std::string>& directory) {
  std::lock_guard lock(mutex_);
  if (directory) {
    // The id stored for the worktree stays, so resolving this directory again repeats the walk but
    // not the git run. Only a call without a directory makes git be asked again.
    cache_.erase(*directory);
  } else {
    cache_.clear();
    ids_by_worktree_.clear();
  }
}

}  // namespace agentry
