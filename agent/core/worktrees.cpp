/*
 * Creates, removes and resets git worktrees by running the git command, and keeps the project's
 * list of sandboxes in step through projects_. create does the git work in the call itself, then
 * hands the start script to a thread that reports on bus_. remove and reset first go through
 * sandbox_of, which turns the requested folder into a listed one or an error. mutex_ guards
 * stopping_, threads_ and scripts_, which create, the script threads and the destructor share.
 */
#include "core/worktrees.h"

#include <random>

#include "zentil/common/process.h"
#include "zentil/common/text.h"

namespace agentry {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct Git {
  bool ok = false;
  std::string out, err;
};

// At 0, GIT_TERMINAL_PROMPT makes git fail instead of waiting for credentials. The removed
// variables would override cwd and point the command at another repository. A git that cannot be
// started gives ok = false with the reason in err.
Git git(const fs::path& cwd, std::vector<std::string> args, std::chrono::milliseconds limit = 60s) {
  auto run = zentil::process::run({.program = "git", .args = std::move(args), .env = {{"GIT_TERMINAL_PROMPT", "0"}},
                                   .env_remove = {"GIT_DIR", "GIT_WORK_TREE", "GIT_INDEX_FILE"}, .cwd = cwd},
                                  {.limit = limit, .max_output = 1u << 20});
  if (!run) return {false, "", run.error()};
  Git g{run->succeeded(), run->stdout_bytes, run->stderr_bytes};
  if (run->timed_out) g.err = "git did not finish in time";
  return g;
}

std::string clean(const std::string& text) { return std::string(zentil::text::trim(text)); }

std::string random_name() {
  static const char* const kAdjectives[] = {"brave", "calm", "clever", "eager", "gentle", "happy", "jolly",
                                            "kind", "lucky", "merry", "nimble", "quiet", "swift", "witty"};
  static const char* const kNouns[] = {"badger", "cedar", "comet", "falcon", "harbor", "lantern", "meadow",
                                       "otter", "pebble", "river", "sparrow", "summit", "willow", "zephyr"};
  // The generator changes with each draw and calling threads share it, hence the lock. 14
  // adjectives and 14 nouns give 196 pairs, so create must expect repeats.
  static std::mutex mutex;
  static std::mt19937 rng{std::random_device{}()};
  std::lock_guard lock(mutex);
  return std::string(kAdjectives[rng() % std::size(kAdjectives)]) + "-" + kNouns[rng() % std::size(kNouns)];
}

std::string trailing_slashes_removed(std::string text) {
  while (text.size() > 1 && (text.back() == '/' || text.back() == '\\')) text.pop_back();
  return text;
}

}  // namespace

WorktreeService::WorktreeService(Paths paths, ProjectService& projects, EventBus& bus)
    : paths_(std::move(paths)), projects_(projects), bus_(bus) {}

// stopping_ is set under the lock that create and run_start take, so no thread is added after the
// swap. The joins come after the lock is released: run_start needs mutex_ to finish, and joining
// while holding it would deadlock.
WorktreeService::~WorktreeService() {
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    for (auto& weak : scripts_)
      if (auto child = weak.lock()) child->kill();
    threads.swap(threads_);
  }
  for (auto& t : threads)
    if (t.joinable()) t.join();
}

bool WorktreeService::valid_name(const std::string& name) {
  if (name.empty() || name.size() > 64 || name.front() == '-' || name.front() == '.') return false;
  if (name.find("..") != std::string::npos || name.ends_with(".lock")) return false;
  for (unsigned char c : name)
    if (!std::isalnum(c) && c != '-' && c != '_' && c != '.') return false;
  return !reserved_name(name);
}

// Names that make a confusing branch ("zentil/HEAD") or that Windows cannot hold as a folder,
// with or without an extension ("nul.txt"), in any case: the data may move there.
bool WorktreeService::reserved_name(const std::string& name) {
  std::string stem = name.substr(0, name.find('.'));
  for (char& c : stem) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // The length test limits this to the bare word: "head" is refused, "head.txt" is not.
  if (name.size() == 4 && stem == "HEAD") return true;
  static const char* const kWindows[] = {"CON", "PRN", "AUX", "NUL"};
  for (const char* reserved : kWindows)
    if (stem == reserved) return true;
  // COM1 to COM9 and LPT1 to LPT9 are refused; "com0" and "com10" pass.
  return stem.size() == 4 && (stem.starts_with("COM") || stem.starts_with("LPT")) && stem[3] >= '1' && stem[3] <= '9';
}

Outcome<json> WorktreeService::create(const std::string& directory, const json& body) {
  if (!body.is_object()) return std::unexpected(bad_request("The body must be an object"));
  std::string name;
  const bool named = body.contains("name") && !body["name"].is_null();
  if (named) {
    if (!body["name"].is_string()) return std::unexpected(bad_request("'name' must be a string"));
    name = body["name"].get<std::string>();
    if (reserved_name(name))
      return std::unexpected(bad_request("\"" + name + "\" is a reserved name and cannot be a workspace name"));
    if (!valid_name(name))
      return std::unexpected(bad_request("Invalid workspace name \"" + name +
                                         "\": use letters, digits, '.', '_' and '-', not starting with '-' or '.'"));
  }
  const auto root = projects_.resolve(directory);
  if (!root.git) return std::unexpected(bad_request("Workspaces need a git repository: " + directory));
  auto project = projects_.current(directory);
  if (!project) return std::unexpected(project.error());
  const fs::path base = paths_.data_dir() / "worktree" / root.id;

  // Folder and branch are checked apart, as either can exist without the other: a workspace
  // switched to another branch, or a branch whose folder is gone.
  auto taken = [&](const std::string& candidate) {
    std::error_code ec;
    if (fs::exists(base / candidate, ec)) return true;
    return git(root.worktree, {"rev-parse", "--verify", "--quiet", "refs/heads/zentil/" + candidate}).ok;
  };
  if (named) {
    if (taken(name)) return std::unexpected(bad_request("A workspace or branch named \"" + name + "\" already exists"));
  } else {
    name = random_name();
    // Each retry draws a new pair and adds the counter, such as "calm-otter", then
    // "swift-river-2". It gives up after 998 retries, and git then refuses a branch that exists.
    for (int i = 2; taken(name) && i < 1000; ++i) name = random_name() + "-" + std::to_string(i);
  }
  const std::string branch = "zentil/" + name;
  const fs::path dir = base / name;
  std::error_code ec;
  fs::create_directories(base, ec);
  if (ec) return std::unexpected(unknown_error("Cannot create " + base.string() + ": " + ec.message()));
  // The new branch starts at the commit checked out in root.worktree; uncommitted changes there
  // are not carried over.
  auto added = git(root.worktree, {"worktree", "add", "-b", branch, "--", dir.string(), "HEAD"});
  if (!added.ok) return std::unexpected(bad_request(clean(added.err.empty() ? added.out : added.err)));

  auto updated = projects_.add_sandbox((*project)["id"].get<std::string>(), dir.string());
  if (!updated) return std::unexpected(updated.error());
  const json info = {{"name", name}, {"branch", branch}, {"directory", dir.string()}};
  std::string script;
  if (updated->contains("commands") && (*updated)["commands"].is_object())
    script = (*updated)["commands"].value("start", "");
  {
    std::lock_guard lock(mutex_);
    // The thread gets copies because it outlives this call. It is added under the lock, so the
    // destructor either finds it in threads_ and joins it, or stopping_ is already set and none
    // starts.
    if (!stopping_) threads_.emplace_back([this, script, dir, info] { run_start(script, dir, info); });
  }
  return info;
}

void WorktreeService::run_start(std::string script, fs::path dir, json info) {
  const std::string where = dir.string();
  if (clean(script).empty()) {
    bus_.publish(where, events::worktree_ready, info);
    return;
  }
  auto run = zentil::process::run({.program = "/bin/sh", .args = {"-c", script}, .cwd = dir},
                                  {.limit = start_limit,
                                   .max_output = 64 * 1024,
                                   .on_started = [this](const std::shared_ptr<zentil::process::Child>& child) {
                                     // If the destructor has already gone through scripts_, this
                                     // child was not in the list and would run on to its limit, so
                                     // it is killed here.
                                     std::lock_guard lock(mutex_);
                                     if (stopping_) child->kill();
                                     scripts_.push_back(child);
                                   }});
  {
    std::lock_guard lock(mutex_);
    std::erase_if(scripts_, [](const auto& weak) { return weak.expired(); });
    // A script ended by the destructor is no failure to report, so nothing is published.
    if (stopping_) return;
  }
  if (run && run->succeeded()) {
    bus_.publish(where, events::worktree_ready, info);
    return;
  }
  // The time limit is shown in whole seconds from one second up: 600000 ms reads "600 s", 1500 ms
  // reads "1 s", 250 ms reads "250 ms".
  std::string message;
  if (!run) message = "The start script could not run: " + run.error();
  else if (run->timed_out)
    message = "The start script did not finish within " +
              (start_limit >= 1s ? std::to_string(start_limit.count() / 1000) + " s" : std::to_string(start_limit.count()) + " ms");
  else {
    message = "The start script failed";
    if (run->status.code) message += " with exit code " + std::to_string(*run->status.code);
    const std::string err = clean(run->stderr_bytes.empty() ? run->stdout_bytes : run->stderr_bytes);
    // Keeps the last 2000 bytes, where the error usually stands: 5000 bytes are cut from offset
    // 3000.
    if (!err.empty()) message += ": " + err.substr(err.size() > 2000 ? err.size() - 2000 : 0);
  }
  json failed = info;
  failed["message"] = message;
  bus_.publish(where, events::worktree_failed, failed);
}

Outcome<WorktreeService::Sandbox> WorktreeService::sandbox_of(const std::string& directory, const json& body) {
  if (!body.is_object() || !body.contains("directory") || !body["directory"].is_string())
    return std::unexpected(bad_request("'directory' of the workspace is required"));
  const std::string wanted = trailing_slashes_removed(body["directory"].get<std::string>());
  const auto root = projects_.resolve(directory);
  if (!root.git) return std::unexpected(bad_request("Workspaces need a git repository: " + directory));
  auto project = projects_.current(directory);
  if (!project) return std::unexpected(project.error());
  // The match is on text apart from trailing slashes; links and ".." are not resolved. The result
  // carries the path as listed, so later steps use the stored spelling and not the request's.
  for (const auto& s : project->value("sandboxes", json::array()))
    if (s.is_string() && trailing_slashes_removed(s.get<std::string>()) == wanted)
      return Sandbox{*project, root, s.get<std::string>()};
  return std::unexpected(not_found("Not a workspace of this project: " + wanted));
}

// The branch is read while the folder exists and deleted after the worktree is gone, since git
// will not delete a branch that a worktree has checked out. The list entry goes last, so a failed
// removal leaves the workspace listed.
Outcome<json> WorktreeService::remove(const std::string& directory, const json& body) {
  auto sandbox = sandbox_of(directory, body);
  if (!sandbox) return std::unexpected(sandbox.error());
  std::error_code ec;
  std::string branch;
  if (fs::exists(sandbox->dir, ec)) {
    auto head = git(sandbox->dir, {"symbolic-ref", "--quiet", "--short", "HEAD"}, 10s);
    if (head.ok) branch = clean(head.out);
    auto removed = git(sandbox->root.worktree, {"worktree", "remove", "--force", "--", sandbox->dir.string()});
    if (!removed.ok && fs::exists(sandbox->dir, ec))
      return std::unexpected(bad_request(clean(removed.err.empty() ? removed.out : removed.err)));
  }
  // Forgets worktrees whose folder no longer exists; otherwise a hand-deleted folder would still
  // hold its branch and block the delete below.
  git(sandbox->root.worktree, {"worktree", "prune"}, 10s);
  // Empty when HEAD was detached or the folder was gone; the name create gave the branch is used
  // then.
  if (branch.empty()) branch = "zentil/" + sandbox->dir.filename().string();
  // A workspace switched to "main" leaves "main" alone. -D deletes the branch even when its
  // commits are not merged.
  if (branch.starts_with("zentil/")) git(sandbox->root.worktree, {"branch", "-D", "--", branch}, 10s);
  auto updated = projects_.remove_sandbox(sandbox->project["id"].get<std::string>(), sandbox->dir.string());
  if (!updated) return std::unexpected(updated.error());
  projects_.forget(sandbox->dir.string());
  return json(true);
}

Outcome<json> WorktreeService::reset(const std::string& directory, const json& body) {
  auto sandbox = sandbox_of(directory, body);
  if (!sandbox) return std::unexpected(sandbox.error());
  auto main_head = git(sandbox->root.worktree, {"rev-parse", "--abbrev-ref", "HEAD"}, 10s);
  const std::string target = main_head.ok && clean(main_head.out) != "HEAD" ? clean(main_head.out) : "HEAD";
  std::string commit = target;
  // git prints "HEAD" when no branch is checked out. Each worktree has its own HEAD, so the word
  // is turned into a hash in root.worktree first. A branch name needs no such step, as linked
  // worktrees share branches.
  if (target == "HEAD") {
    auto sha = git(sandbox->root.worktree, {"rev-parse", "HEAD"}, 10s);
    if (!sha.ok) return std::unexpected(bad_request(clean(sha.err)));
    commit = clean(sha.out);
  }
  // The workspace stays on its own branch, which is moved to that commit; commits made on it drop
  // off the branch.
  auto reset = git(sandbox->dir, {"reset", "--hard", commit});
  if (!reset.ok) return std::unexpected(bad_request(clean(reset.err.empty() ? reset.out : reset.err)));
  // reset leaves untracked files, so clean follows. Without -x, files git ignores stay.
  auto cleaned = git(sandbox->dir, {"clean", "-fd"});
  if (!cleaned.ok) return std::unexpected(bad_request(clean(cleaned.err)));
  return json(true);
}

Outcome<json> WorktreeService::list(const std::string& directory) {
  const auto root = projects_.resolve(directory);
  if (!root.git) return json::array();
  auto project = projects_.current(directory);
  if (!project) return std::unexpected(project.error());
  return project->value("sandboxes", json::array());
}

}  // namespace agentry
