#include "core/git_safety.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <fstream>
#include <optional>
#include <set>

#include "zentil/common/env.h"
#include "zentil/common/process.h"
#include "zentil/common/text.h"

namespace agentry::git {
namespace fs = std::filesystem;

namespace {

// Settings whose values are data, never a command: a short list, so that anything else a
// repository sets (and anything a later git learns to run) counts as a program.
constexpr std::array kHarmless = {
    "core.repositoryformatversion", "core.filemode", "core.bare", "core.logallrefupdates", "core.ignorecase",
    "core.precomposeunicode", "core.symlinks", "core.autocrlf", "core.eol", "core.safecrlf", "core.quotepath",
    "core.checkstat", "core.trustctime", "core.untrackedcache", "core.splitindex", "core.commitgraph",
    "core.multipackindex", "core.abbrev", "core.compression", "core.loosecompression", "core.preloadindex",
    "core.sparsecheckout", "core.sparsecheckoutcone", "core.whitespace", "core.longpaths", "core.fscache",
    "extensions.objectformat", "extensions.worktreeconfig", "init.defaultbranch", "include.path",
    "pull.rebase", "pull.ff", "push.default", "push.autosetupremote", "push.followtags", "fetch.prune",
    "fetch.prunetags", "fetch.writecommitgraph", "merge.ff", "merge.conflictstyle", "merge.log",
    "rebase.autostash", "rebase.autosquash", "rebase.updaterefs", "status.showuntrackedfiles",
    "status.relativepaths", "status.short", "status.branch", "status.aheadbehind", "status.renames",
    "status.renamelimit", "status.showstash", "diff.renames", "diff.algorithm", "diff.mnemonicprefix",
    "diff.noprefix", "diff.context", "diff.interhunkcontext", "diff.indentheuristic", "diff.colormoved",
    "diff.renamelimit", "diff.statgraphwidth", "log.date", "log.decorate", "log.abbrevcommit", "log.follow",
    "log.mailmap", "log.showroot", "user.name", "user.email", "user.signingkey", "lfs.repositoryformatversion",
    "lfs.url", "gc.auto", "maintenance.auto", "i18n.commitencoding", "i18n.logoutputencoding"};
// section.<name>.key settings: (section, key).
constexpr std::array<std::pair<const char*, const char*>, 18> kHarmlessNamed = {{
    {"remote", "url"}, {"remote", "pushurl"}, {"remote", "fetch"}, {"remote", "push"}, {"remote", "tagopt"},
    {"remote", "prune"}, {"remote", "mirror"}, {"remote", "skipdefaultupdate"}, {"branch", "remote"},
    {"branch", "merge"}, {"branch", "rebase"}, {"branch", "pushremote"}, {"branch", "description"},
    {"submodule", "url"}, {"submodule", "active"}, {"submodule", "branch"}, {"includeif", "path"},
    {"gui", "wmstate"},
}};

std::optional<zentil::process::RunResult> run_git(const fs::path& folder, std::vector<std::string> args) {
  auto result = zentil::process::run(
      {.program = "git", .args = std::move(args), .env = {{"GIT_TERMINAL_PROMPT", "0"}}, .cwd = folder},
      {.limit = std::chrono::seconds(10), .max_output = 4u << 20});
  if (!result) return std::nullopt;
  return std::move(*result);
}

// Bounds of the search; a repository past them counts as naming a program.
constexpr size_t kMaxGitDirs = 256;
constexpr size_t kMaxConfigFiles = 1024;
constexpr int kMaxDepth = 8;
constexpr uintmax_t kMaxIndex = 256u << 20;

// There, also as a link that leads nowhere.
bool present(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(p, ec));
}

std::optional<std::string> read_whole(const fs::path& file, uintmax_t limit) {
  std::error_code ec;
  const auto size = fs::file_size(file, ec);
  if (ec || size > limit) return std::nullopt;
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes(size, '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(size));
  if (static_cast<uintmax_t>(in.gcount()) != size) return std::nullopt;
  return bytes;
}

uint32_t be32(const std::string& b, size_t at) {
  return (uint32_t(uint8_t(b[at])) << 24) | (uint32_t(uint8_t(b[at + 1])) << 16) | (uint32_t(uint8_t(b[at + 2])) << 8) |
         uint32_t(uint8_t(b[at + 3]));
}

// The paths of the submodule entries (mode 160000) of an index file (versions 2 to 4), or
// nothing when it cannot be read.
std::optional<std::vector<std::string>> gitlinks_of_index(const std::string& b, size_t hash_size) {
  if (b.size() < 12 || b.compare(0, 4, "DIRC") != 0) return std::nullopt;
  const uint32_t version = be32(b, 4), count = be32(b, 8);
  if (version < 2 || version > 4) return std::nullopt;
  std::vector<std::string> out;
  std::string path;
  size_t at = 12;
  for (uint32_t i = 0; i < count; ++i) {
    const size_t start = at;
    if (at + 40 + hash_size + 2 > b.size()) return std::nullopt;
    const uint32_t mode = be32(b, at + 24);
    at += 40 + hash_size;
    const uint16_t flags = static_cast<uint16_t>((uint8_t(b[at]) << 8) | uint8_t(b[at + 1]));
    at += 2;
    if (version >= 3 && (flags & 0x4000)) at += 2;
    if (version == 4) {
      size_t strip = 0;  // git's offset encoding
      for (int n = 0;; ++n) {
        if (at >= b.size() || n > 9) return std::nullopt;
        const uint8_t c = static_cast<uint8_t>(b[at++]);
        strip = (strip << 7) | (c & 0x7f);
        if (!(c & 0x80)) break;
        ++strip;
      }
      if (strip > path.size()) return std::nullopt;
      const size_t end = b.find('\0', at);
      if (end == std::string::npos) return std::nullopt;
      path = path.substr(0, path.size() - strip) + b.substr(at, end - at);
      at = end + 1;
    } else {
      const size_t end = b.find('\0', at);
      if (end == std::string::npos) return std::nullopt;
      path = b.substr(at, end - at);
      at = start + ((end - start) / 8 + 1) * 8;  // NUL padding to a multiple of 8
    }
    if ((mode & 0170000) == 0160000) out.push_back(path);
  }
  return out;
}

// What a repository and everything git reads along with it for a status or diff name: the
// configuration of its git dir, of its linked worktrees and of its submodules (absorbed ones
// under `modules/`, nested ones too, and checkouts with a `.git` of their own), the files they
// include, and the hooks a reading command runs.
class Search {
 public:
  Search(fs::path top_config, fs::path worktree) : top_config_(std::move(top_config)), worktree_(std::move(worktree)) {}

  // A git dir and what hangs off it.
  void git_dir(const fs::path& dir, int depth = 0) {
    std::error_code ec;
    const fs::path real = fs::weakly_canonical(dir, ec);
    if (ec || !git_dirs_.insert(real).second) return;
    if (git_dirs_.size() > kMaxGitDirs || depth > kMaxDepth) return overflow();
    for (const char* name : {"config", "config.worktree"})
      if (present(real / name)) configs_.push_back(real / name);
    for (const char* hook : {"post-index-change", "reference-transaction"}) {
      const fs::path file = real / "hooks" / hook;
      if (present(file) && ::access(file.c_str(), X_OK) == 0)
        found_.push_back(std::string("hook ") + hook + where(real / "config"));
    }
    for (const auto& sub : folders(real / "worktrees")) {
      if (present(sub / "config.worktree")) configs_.push_back(sub / "config.worktree");
      modules(sub / "modules", depth + 1);
    }
    modules(real / "modules", depth + 1);
  }

  // The submodules checked out in `checkout` (whose git dir is `dir`): each gitlink of its
  // index with a `.git` of its own, as git status and diff look into them.
  void checkouts(const fs::path& checkout, const fs::path& dir, size_t hash_size, int depth = 0) {
    if (depth > kMaxDepth) return overflow();
    std::vector<std::string> links;
    for (const fs::path& index : indexes(dir)) {
      const auto bytes = read_whole(index, kMaxIndex);
      const auto listed = bytes ? gitlinks_of_index(*bytes, hash_size) : std::nullopt;
      if (!listed) {
        found_.push_back("(" + index.string() + " cannot be read)");
        continue;
      }
      links.insert(links.end(), listed->begin(), listed->end());
    }
    for (const auto& link : links) {
      const fs::path sub = checkout / link;
      const auto sub_dir = git_dir_of(sub);
      if (!sub_dir) continue;
      if (git_dirs_.size() > kMaxGitDirs) return overflow();
      git_dir(*sub_dir, depth + 1);
      checkouts(sub, *sub_dir, hash_size, depth + 1);
    }
  }

  // Every setting of the configuration files found that may name a program.
  std::vector<std::string> settings() {
    for (size_t i = 0; i < configs_.size(); ++i) {
      if (i >= kMaxConfigFiles) {
        overflow();
        break;
      }
      read_config(configs_[i], 0);
    }
    return std::move(found_);
  }

 private:
  void overflow() {
    if (!overflowed_) found_.push_back("(more submodules and worktrees than can be checked)");
    overflowed_ = true;
  }

  // Where a setting was found, unless it is the repository's own configuration.
  std::string where(const fs::path& file) const { return file == top_config_ ? "" : " (" + file.string() + ")"; }

  std::vector<fs::path> folders(const fs::path& parent) {
    std::vector<fs::path> out;
    std::error_code ec;
    if (!fs::is_directory(parent, ec)) return out;
    for (fs::directory_iterator it(parent, ec), end; !ec && it != end; it.increment(ec)) {
      std::error_code type_ec;
      if (it->symlink_status(type_ec).type() == fs::file_type::directory) out.push_back(it->path());
    }
    if (ec) found_.push_back("(" + parent.string() + " cannot be read)");
    return out;
  }

  // Submodules' git dirs below `base`; a submodule's name may hold slashes, so a folder that is
  // no git dir is searched further.
  void modules(const fs::path& base, int depth) {
    if (depth > kMaxDepth) return overflow();
    for (const auto& sub : folders(base)) {
      if (overflowed_) return;
      if (present(sub / "HEAD") || present(sub / "config")) git_dir(sub, depth);
      else modules(sub, depth + 1);
    }
  }

  // The index of a git dir, and the shared indexes a split index draws on.
  static std::vector<fs::path> indexes(const fs::path& dir) {
    std::vector<fs::path> out;
    if (present(dir / "index")) out.push_back(dir / "index");
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
      if (it->path().filename().string().starts_with("sharedindex.")) out.push_back(it->path());
    return out;
  }

  // The git dir of a checkout: its `.git` folder, or where its `.git` file points.
  static std::optional<fs::path> git_dir_of(const fs::path& checkout) {
    std::error_code ec;
    const fs::path dot = checkout / ".git";
    if (fs::is_directory(dot, ec)) return dot;
    if (!fs::is_regular_file(dot, ec)) return std::nullopt;
    const auto text = read_whole(dot, 64 * 1024);
    if (!text || !text->starts_with("gitdir:")) return std::nullopt;
    const fs::path target = std::string(zentil::text::trim(text->substr(7)));
    return target.is_absolute() ? target : checkout / target;
  }

  void read_config(const fs::path& file, int depth) {
    if (depth > 10) return;  // git's own limit on nested includes
    auto listed = zentil::process::run({.program = "git",
                                        .args = {"config", "--file", file.string(), "--no-includes", "--list", "-z"},
                                        .env = {{"GIT_CONFIG_NOSYSTEM", "1"},
                                                {"GIT_CONFIG_GLOBAL", "/dev/null"},
                                                {"GIT_TERMINAL_PROMPT", "0"}},
                                        .cwd = "/"},
                                       {.limit = std::chrono::seconds(10), .max_output = 4u << 20});
    if (!listed || !listed->succeeded()) {
      found_.push_back("(" + file.string() + " cannot be read)");
      return;
    }
    // key LF value NUL …
    const std::string& text = listed->stdout_bytes;
    for (size_t at = 0; at < text.size();) {
      auto end = text.find('\0', at);
      if (end == std::string::npos) end = text.size();
      const std::string entry = text.substr(at, end - at);
      at = end + 1;
      const auto nl = entry.find('\n');
      const std::string key = entry.substr(0, nl), value = nl == std::string::npos ? "" : entry.substr(nl + 1);
      if (key == "include.path" || (key.starts_with("includeif.") && key.ends_with(".path"))) {
        // Followed whatever its condition: what it includes is read as the repository's own.
        fs::path included = value;
        if (value.starts_with("~/")) included = fs::path(zentil::env::get("HOME").value_or("")) / value.substr(2);
        else if (included.is_relative()) included = file.parent_path() / included;
        if (present(included)) read_config(included, depth + 1);
        continue;
      }
      if (harmless_setting(key) || own_worktree(key, value, file)) continue;
      found_.push_back(key + (nl == std::string::npos ? "" : " = " + value) + where(file));
    }
  }

  // A submodule's git dir names its checkout (core.worktree, relative to the git dir): harmless
  // while that lies in the project's working tree.
  bool own_worktree(const std::string& key, const std::string& value, const fs::path& file) const {
    if (key != "core.worktree" || worktree_.empty() || value.empty()) return false;
    const fs::path target = fs::path(value).is_absolute() ? fs::path(value) : file.parent_path() / value;
    const fs::path rel = target.lexically_normal().lexically_relative(worktree_);
    return !rel.empty() && *rel.begin() != "..";
  }

  fs::path top_config_, worktree_;
  std::set<fs::path> git_dirs_;
  std::vector<fs::path> configs_;
  std::vector<std::string> found_;
  bool overflowed_ = false;
};

}  // namespace

bool harmless_setting(const std::string& key) {
  if (key.starts_with("color.")) return true;
  if (std::find_if(kHarmless.begin(), kHarmless.end(), [&](const char* k) { return key == k; }) != kHarmless.end())
    return true;
  const auto first = key.find('.'), last = key.rfind('.');
  if (first == std::string::npos || first == last) return false;
  const std::string section = key.substr(0, first), name = key.substr(last + 1);
  return std::any_of(kHarmlessNamed.begin(), kHarmlessNamed.end(),
                     [&](const auto& entry) { return section == entry.first && name == entry.second; });
}

std::vector<std::string> program_settings(const fs::path& folder) {
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) return {};
  // Where git finds the repository from here: also through a `.git` file, for a linked
  // worktree or a submodule's checkout.
  auto located = run_git(folder, {"rev-parse", "--path-format=absolute", "--git-dir", "--git-common-dir",
                                  "--show-object-format"});
  if (!located || !located->succeeded()) return {};  // not a repository, or no git
  std::vector<std::string> lines;
  for (std::string_view rest = located->stdout_bytes; !rest.empty();) {
    const auto nl = rest.find('\n');
    lines.emplace_back(zentil::text::trim(rest.substr(0, nl)));
    rest.remove_prefix(nl == std::string_view::npos ? rest.size() : nl + 1);
  }
  if (lines.size() < 3) return {"(the repository cannot be located)"};
  const fs::path git_dir = lines[0], common_dir = lines[1];
  const size_t hash_size = lines[2] == "sha256" ? 32 : 20;
  fs::path top;
  if (auto shown = run_git(folder, {"rev-parse", "--show-toplevel"}); shown && shown->succeeded())
    top = std::string(zentil::text::trim(shown->stdout_bytes));

  Search search(fs::weakly_canonical(common_dir / "config", ec), top);
  search.git_dir(common_dir);
  search.git_dir(git_dir);
  if (!top.empty()) search.checkouts(top, git_dir, hash_size);
  return search.settings();
}

std::vector<std::string> read_options() {
  return {"--no-optional-locks", "-c", "core.fsmonitor=false", "-c", "core.hooksPath=/dev/null", "-c",
          "protocol.allow=never", "-c", "core.pager=cat", "-c", "log.showSignature=false"};
}

}  // namespace agentry::git
