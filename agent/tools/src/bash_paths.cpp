#include "bash_paths.h"

#include <dirent.h>
#include <fnmatch.h>
#include <pwd.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <set>

#include "agentry/tools/path_guard.h"
#include "core/bash_command.h"
#include "zentil/common/env.h"

namespace agentry::tools::bash_paths {
namespace {

using Clock = std::chrono::steady_clock;

std::string home_of(const std::string& user) {
  if (user.empty()) return zentil::env::get("HOME").value_or("");
  struct passwd entry {};
  struct passwd* found = nullptr;
  std::vector<char> buffer(16384);
  if (::getpwnam_r(user.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found) return "";
  return found->pw_dir;
}

bool wild(std::string_view part) { return part.find_first_of("*?[") != std::string_view::npos; }

// A glob expanded as the shell does it, one component at a time (`fnmatch` on each folder's
// names, hidden names only for a component that starts with "."), within the bounds shared by
// all the words of one command; it gives up once a bound is reached or the call is aborted.
class GlobWalk {
 public:
  GlobWalk(const Bounds& bounds, const ToolContext& ctx)
      : bounds_(bounds), ctx_(ctx), deadline_(Clock::now() + bounds.time) {}

  // The matches of an absolute pattern, added to `out`.
  void expand(const std::string& pattern, std::vector<std::string>& out) {
    parts_.clear();
    size_t at = 0;
    while (at < pattern.size()) {
      size_t slash = pattern.find('/', at);
      if (slash == std::string::npos) slash = pattern.size();
      if (slash > at) parts_.push_back(pattern.substr(at, slash - at));
      at = slash + 1;
    }
    out_ = &out;
    if (!parts_.empty()) step("", 0);
  }

  // Out of time, or the call was aborted: also checked for the work done with the matches.
  bool late() {
    if (!late_ && (Clock::now() >= deadline_ || ctx_.is_aborted() || ctx_.stop.stop_requested())) late_ = cut_ = true;
    return late_;
  }
  // Some matches are missing.
  bool cut() const { return cut_; }

 private:
  void found(std::string path) {
    if (++matches_ > bounds_.matches) {
      cut_ = true;
      return;
    }
    out_->push_back(std::move(path));
  }

  void step(const std::string& at, size_t k) {
    if (cut_) return;
    const std::string& part = parts_[k];
    const bool last = k + 1 == parts_.size();
    if (!wild(part)) {
      const std::string next = at + "/" + part;
      struct stat st {};
      if (!last) step(next, k + 1);
      else if (::lstat(next.c_str(), &st) == 0) found(next);
      return;
    }
    const std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(at.empty() ? "/" : at.c_str()), ::closedir);
    if (!dir) return;
    while (const dirent* entry = ::readdir(dir.get())) {
      if (++entries_ > bounds_.entries || late()) {
        cut_ = true;
        return;
      }
      const std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      if (name.starts_with('.') && !part.starts_with('.')) continue;
      if (::fnmatch(part.c_str(), entry->d_name, FNM_PERIOD) != 0) continue;
      const std::string next = at + "/" + entry->d_name;
      if (last) {
        found(next);
      } else {
        struct stat st {};
        if (entry->d_type == DT_DIR || ((entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN) &&
                                        ::stat(next.c_str(), &st) == 0 && S_ISDIR(st.st_mode)))
          step(next, k + 1);
      }
      if (cut_) return;
    }
  }

  const Bounds& bounds_;
  const ToolContext& ctx_;
  const Clock::time_point deadline_;
  std::vector<std::string> parts_;
  std::vector<std::string>* out_ = nullptr;
  size_t matches_ = 0, entries_ = 0;
  bool cut_ = false, late_ = false;
};

// The paths one word of the command may name, as the shell would expand it (`~`, `~user` and
// globs), and for a glob the folder part before its first wildcard.
std::vector<std::string> expand(const bash::PathWord& word, const std::filesystem::path& directory, GlobWalk& walk) {
  std::string text = word.text;
  if (word.tilde) {
    const auto slash = text.find('/');
    const std::string home = home_of(text.substr(1, slash == std::string::npos ? std::string::npos : slash - 1));
    if (home.empty()) return {};  // left as it is by the shell: a name inside the folder
    text = home + (slash == std::string::npos ? "" : text.substr(slash));
  }
  if (text.empty() || text == "/dev/null" || text == "/dev/stdin" || text == "/dev/stdout" || text == "/dev/stderr")
    return {};
  if (!word.glob) return {text};
  const std::string pattern = text.starts_with("/") ? text : (directory / text).string();
  std::vector<std::string> out;
  const auto first = pattern.find_first_of("*?[");
  const auto cut = pattern.rfind('/', first);
  out.push_back(cut == 0 ? "/" : pattern.substr(0, cut));
  walk.expand(pattern, out);
  return out;
}

}  // namespace

OutsidePaths outside_paths(const std::string& command, const ToolContext& ctx, const Bounds& bounds) {
  OutsidePaths result;
  std::set<std::string> seen;
  GlobWalk walk(bounds, ctx);
  for (const auto& word : bash::path_words(command)) {
    const auto paths = expand(word, ctx.directory, walk);
    for (size_t i = 0; i < paths.size(); ++i) {
      // The word itself (or its glob's folder) always; its matches while there is time.
      if (i > 0 && walk.late()) break;
      auto need = external_need(ctx, paths[i], true);
      if (!need || !seen.insert(need->patterns.front()).second) continue;
      if (result.needs.size() == bounds.folders) {
        result.complete = false;
        return result;
      }
      result.needs.push_back(std::move(*need));
    }
  }
  result.complete = !walk.cut();
  return result;
}

}  // namespace agentry::tools::bash_paths
