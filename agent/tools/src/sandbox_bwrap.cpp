// Containment with bubblewrap: the root file system bound read-only, folders hidden under empty
// tmpfs mounts (files under /dev/null), the command's own folder and approved ones bound back
// read-only, new user, mount, pid, network, IPC and UTS namespaces, and a new session (no
// terminal to push keys into). The pid namespace ends every process the command started when
// it exits or is killed.

#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <cstdlib>
#include <mutex>
#include <set>

#include "agentry/tools/sandbox.h"
#include "zentil/common/env.h"

namespace agentry::sandbox {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// The order mounts are applied in at the same depth: a path hidden as part of the home first,
// then secrets, then what is shown (a chosen project wins over the folder it lies in).
enum class Op { Hide, Secret, Show };

struct Mount {
  fs::path path;
  Op op;
};

fs::path real(const fs::path& path) {
  if (path.empty() || !path.is_absolute()) return {};
  std::error_code ec;
  fs::path out = fs::canonical(path, ec);
  return ec ? fs::path{} : out;
}

// The first line of a small file, without its line end; empty when it cannot be read.
std::string first_line_of(const fs::path& file) {
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
  return line;
}

std::string env(const char* name) { return zentil::env::get(name).value_or(""); }

fs::path xdg(const char* name, const fs::path& home, const char* fallback) {
  const std::string set = env(name);
  if (!set.empty() && fs::path(set).is_absolute()) return set;
  return home.empty() ? fs::path{} : home / fallback;
}

size_t depth(const fs::path& path) { return static_cast<size_t>(std::distance(path.begin(), path.end())); }

bool within(const fs::path& folder, const fs::path& path) {
  auto f = folder.begin(), p = path.begin();
  for (; f != folder.end(); ++f, ++p) {
    if (f->empty()) continue;
    if (p == path.end() || *p != *f) return false;
  }
  return true;
}

// The git folders a command in one of the app's own workspaces (a linked worktree the app
// made under its data folder) reads besides the workspace: the git folder its `.git` file
// names and the repository's common folder. A `.git` file elsewhere comes with the folder and
// may name anything, so nothing it names is shown.
std::vector<fs::path> workspace_git_folders(const fs::path& workdir, const fs::path& workspaces) {
  std::vector<fs::path> out;
  const fs::path root = real(workspaces);
  if (root.empty() || !within(root, workdir) || workdir == root) return out;
  const std::string text = first_line_of(workdir / ".git");
  if (!text.starts_with("gitdir: ")) return out;
  const fs::path target = text.substr(8);
  const fs::path gitdir = real(target.is_absolute() ? target : workdir / target);
  if (gitdir.empty() || gitdir.parent_path().filename() != "worktrees") return out;
  out.push_back(gitdir);
  if (const fs::path common = first_line_of(gitdir / "commondir"); !common.empty())
    out.push_back(common.is_absolute() ? common : gitdir / common);
  return out;
}

fs::path find_bwrap() {
  std::string path = env("PATH");
  if (path.empty()) path = "/usr/bin:/bin";
  size_t start = 0;
  while (start <= path.size()) {
    const size_t end = std::min(path.find(':', start), path.size());
    const fs::path candidate = fs::path(path.substr(start, end - start)) / "bwrap";
    if (candidate.is_absolute() && ::access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return {};
}

std::string first_line(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  if (const auto nl = text.find('\n'); nl != std::string::npos) text.resize(nl);
  return text;
}

// What a contained command never sees, as absolute paths (existing or not): the app's and the
// user's configuration, data, state, cache and runtime folders, and the secrets in the home.
std::vector<fs::path> hidden_paths() {
  const fs::path home = env("HOME");
  std::vector<fs::path> out = {xdg("XDG_CONFIG_HOME", home, ".config"), xdg("XDG_DATA_HOME", home, ".local/share"),
                               xdg("XDG_STATE_HOME", home, ".local/state"), xdg("XDG_CACHE_HOME", home, ".cache")};
  for (const char* name : {"XDG_RUNTIME_DIR", "APPDATA", "LOCALAPPDATA"})
    if (const std::string v = env(name); !v.empty() && fs::path(v).is_absolute()) out.emplace_back(v);
  if (!home.empty())
    for (const char* name : {".ssh", ".gnupg", ".gitconfig", ".git-credentials", ".netrc", ".config", ".local",
                             ".cache", ".mozilla", ".pki", ".aws", ".azure", ".kube", ".docker", ".npmrc", ".pypirc",
                             ".password-store", ".cargo", ".bash_history", ".zsh_history", ".python_history",
                             ".node_repl_history", ".lesshst", ".viminfo", ".Xauthority", ".ICEauthority"})
      out.push_back(home / name);
  for (const char* name : {"/etc/shadow", "/etc/gshadow", "/etc/sudoers", "/etc/sudoers.d", "/etc/ssh"})
    out.emplace_back(name);
  return out;
}

Status probe() {
  Status s;
  if (env("AGENTRY_SANDBOX") == "off") {
    s.reason = "turned off by AGENTRY_SANDBOX=off";
    return s;
  }
  const fs::path bwrap = find_bwrap();
  if (bwrap.empty()) {
    s.reason = "bubblewrap (bwrap) is not installed";
    return s;
  }
  auto version = zentil::process::run({.program = bwrap, .args = {"--version"}}, {.limit = 10s, .max_output = 4096});
  s.mechanism = version && version->succeeded() ? first_line(version->stdout_bytes) : "bubblewrap";
  std::error_code ec;
  const fs::path probe_dir = real(fs::temp_directory_path(ec));
  auto spawn = contain({.program = "/bin/sh", .args = {"-c", "exit 0"}}, {.workdir = probe_dir.empty() ? "/" : probe_dir});
  if (!spawn) {
    s.reason = spawn.error();
    return s;
  }
  auto run = zentil::process::run(*spawn, {.limit = 10s, .max_output = 4096});
  if (!run) {
    s.reason = "cannot start " + bwrap.string() + ": " + run.error();
  } else if (!run->succeeded()) {
    s.reason = run->timed_out ? "a contained command did not end within 10 s"
                              : "bubblewrap cannot create its namespaces here: " + first_line(run->stderr_bytes);
  } else {
    s.available = true;
  }
  return s;
}

}  // namespace

const Status& status() {
  static Status s;
  static std::once_flag once;
  std::call_once(once, [] { s = probe(); });
  return s;
}

std::expected<zentil::process::SpawnOptions, std::string> contain(zentil::process::SpawnOptions spawn,
                                                                  const Policy& policy) {
  const fs::path bwrap = find_bwrap();
  if (bwrap.empty()) return std::unexpected("bubblewrap (bwrap) is not installed");
  const fs::path workdir = real(policy.workdir);
  if (workdir.empty()) return std::unexpected("The working directory is not accessible: " + policy.workdir.string());

  std::vector<Mount> mounts;
  const fs::path home = env("HOME");
  for (const fs::path& p : {fs::path("/home"), fs::path("/root"), home, fs::path("/run"), fs::path("/tmp"),
                           fs::path("/var/tmp"), fs::path("/dev/shm")})
    mounts.push_back({p, Op::Hide});
  std::vector<fs::path> secrets;
  for (const auto& p : hidden_paths()) {
    const fs::path r = real(p);
    if (r.empty()) continue;
    secrets.push_back(r);
    mounts.push_back({r, Op::Secret});
  }
  mounts.push_back({workdir, Op::Show});
  const fs::path skills = xdg("XDG_CONFIG_HOME", home, ".config") / "zentil" / "skill";
  mounts.push_back({skills, Op::Show});
  // Folders the user let the command read, and a workspace's git folders, are shown unless a
  // secret holds them.
  std::vector<fs::path> readable = policy.readable;
  for (auto& g : workspace_git_folders(workdir, xdg("XDG_DATA_HOME", home, ".local/share") / "zentil" / "worktree"))
    readable.push_back(std::move(g));
  for (const auto& folder : readable) {
    const fs::path r = real(folder);
    if (r.empty() || std::any_of(secrets.begin(), secrets.end(), [&](const fs::path& s) { return within(s, r); }))
      continue;
    mounts.push_back({r, Op::Show});
  }

  std::vector<Mount> resolved;
  std::set<std::pair<std::string, int>> seen;
  for (auto& m : mounts) {
    const fs::path r = real(m.path);
    if (r.empty() || (r == "/" && m.op != Op::Show)) continue;
    if (seen.insert({r.string(), static_cast<int>(m.op)}).second) resolved.push_back({r, m.op});
  }
  std::stable_sort(resolved.begin(), resolved.end(), [](const Mount& a, const Mount& b) {
    const size_t da = depth(a.path), db = depth(b.path);
    return da != db ? da < db : a.op < b.op;
  });

  std::vector<std::string> args = {"--unshare-all", "--die-with-parent", "--new-session", "--ro-bind", "/", "/",
                                   "--dev",         "/dev",              "--proc",        "/proc"};
  // Each mount only where it changes what shows: a path below a hidden one is hidden already,
  // one below a shown one is shown already.
  std::vector<const Mount*> applied;
  for (const auto& m : resolved) {
    const Mount* nearest = nullptr;
    for (const Mount* a : applied)
      if (within(a->path, m.path) && (!nearest || depth(a->path) >= depth(nearest->path))) nearest = a;
    const bool shown = !nearest || nearest->op == Op::Show;
    if ((m.op == Op::Show) == shown) continue;
    std::error_code ec;
    const bool dir = fs::is_directory(m.path, ec);
    if (m.op == Op::Show) {
      if (!dir) continue;
      args.insert(args.end(), {"--ro-bind", m.path.string(), m.path.string()});
    } else if (dir) {
      args.insert(args.end(), {"--tmpfs", m.path.string()});
    } else {
      args.insert(args.end(), {"--ro-bind", "/dev/null", m.path.string()});
    }
    applied.push_back(&m);
  }
  args.insert(args.end(), {"--chdir", workdir.string(), "--clearenv"});
  std::vector<std::pair<std::string, std::string>> keep;
  for (const char* name : {"PATH", "HOME", "USER", "LOGNAME", "SHELL", "LANG", "LANGUAGE", "TERM", "TZ", "COLUMNS",
                           "NO_COLOR", "LC_ALL", "LC_CTYPE", "LC_COLLATE", "LC_MESSAGES", "LC_NUMERIC", "LC_TIME"})
    if (auto v = zentil::env::get(name)) keep.emplace_back(name, *v);
  for (const auto& [name, value] : spawn.env)
    if (std::none_of(keep.begin(), keep.end(), [&](const auto& k) { return k.first == name; }))
      keep.emplace_back(name, value);
  if (std::none_of(keep.begin(), keep.end(), [](const auto& k) { return k.first == "PATH"; }))
    keep.emplace_back("PATH", "/usr/local/bin:/usr/bin:/bin");
  keep.emplace_back("TMPDIR", "/tmp");
  for (const auto& [name, value] : keep) args.insert(args.end(), {"--setenv", name, value});
  args.push_back("--");
  args.push_back(spawn.program.string());
  args.insert(args.end(), spawn.args.begin(), spawn.args.end());

  spawn.program = bwrap;
  spawn.args = std::move(args);
  spawn.cwd = workdir;
  return spawn;
}

}  // namespace agentry::sandbox
