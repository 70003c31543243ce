/*
 * Walks a folder tree in sorted order and leaves out what gitignore-style rules exclude. walk()
 * fills one rule list with the extra patterns, then the repository's rules from above the root,
 * then the ignore files from the root down towards the start; descend() adds those of each folder
 * it enters. A later matching rule overrides an earlier one, so the loading order is the
 * precedence. Each rule keeps the folder it came from as its base, so it can stay in the list
 * after the walk has left that folder.
 */
#include "agentry/tools/file_walk.h"
#include "agentry/tools/regular_file.h"

#include <algorithm>

namespace agentry::tools {
namespace fs = std::filesystem;

namespace {

std::string basename_of(const std::string& relative) {
  auto slash = relative.rfind('/');
  return slash == std::string::npos ? relative : relative.substr(slash + 1);
}

}  // namespace

void IgnoreRules::add_file(const fs::path& file, const std::string& base) {
  auto opened = RegularFile::open(file);
  if (!opened) return;
  std::istream& in = **opened;
  std::string line;
  while (std::getline(in, line)) add_pattern(line, base);
}

// Peels the markers off one line in a fixed order, then stores what is left. "!/build/" becomes
// the pattern "build" with negate, dir_only and anchored set. Blank lines, comments and a lone "/"
// store nothing.
void IgnoreRules::add_pattern(const std::string& text, const std::string& base) {
  std::string line = text;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  // Trailing blanks end the pattern unless escaped.
  while (!line.empty() && line.back() == ' ' && !(line.size() >= 2 && line[line.size() - 2] == '\\')) line.pop_back();
  if (line.empty() || line.front() == '#') return;
  Rule rule{.base = base};
  if (line.front() == '!') {
    rule.negate = true;
    line.erase(0, 1);
  } else if (line.front() == '\\') {
    // The comment and "!" tests are already done, so "\#notes" becomes the plain pattern "#notes".
    line.erase(0, 1);
  }
  // Must come before the search for a slash below, or "build/" would count as anchored and match
  // only directly in its base folder.
  if (!line.empty() && line.back() == '/') {
    rule.dir_only = true;
    line.pop_back();
  }
  if (line.empty()) return;
  // A slash anywhere but at the end ties the pattern to the ignore file's folder.
  if (line.find('/') != std::string::npos) {
    rule.anchored = true;
    if (line.front() == '/') line.erase(0, 1);
  }
  rule.pattern = line;
  rules_.push_back(std::move(rule));
}

void IgnoreRules::add_inherited_file(const fs::path& file, const std::string& inside) {
  auto opened = RegularFile::open(file);
  if (!opened) return;
  std::istream& in = **opened;
  std::string line;
  while (std::getline(in, line)) {
    // add_pattern may store nothing; without this count, rules_.back() could be an older rule,
    // which would then be rewritten or removed.
    const size_t before = rules_.size();
    add_pattern(line, "");
    if (rules_.size() == before || !rules_.back().anchored) continue;
    Rule& rule = rules_.back();
    if (rule.pattern.starts_with(inside + "/")) {
      rule.pattern.erase(0, inside.size() + 1);
    } else if (!rule.pattern.starts_with("**/")) {
      rules_.pop_back();
    }
  }
}

// The last rule that matches decides: after "*.log" and "!keep.log", "a/keep.log" is first ignored
// and then kept. Anchored rules see the whole path below their base, the others only its last
// part.
bool IgnoreRules::ignored(const std::string& relative, bool is_dir) const {
  bool result = false;
  for (const auto& rule : rules_) {
    if (rule.dir_only && !is_dir) continue;
    std::string local = relative;
    if (!rule.base.empty()) {
      // The test for "/" keeps a rule with base "src" away from "src2/a.c"; "src/a.c" is checked
      // as "a.c".
      if (!(relative.size() > rule.base.size() && relative.starts_with(rule.base) && relative[rule.base.size()] == '/'))
        continue;
      local = relative.substr(rule.base.size() + 1);
    }
    bool hit = rule.anchored ? glob_match(rule.pattern, local) : glob_match(rule.pattern, basename_of(local));
    if (hit) result = !rule.negate;
  }
  return result;
}

namespace {

struct Walker {
  fs::path root;
  fs::path canonical_root;
  // Held by reference, so the options and the visitor must outlive the walker.
  const WalkOptions& options;
  const std::function<bool(const WalkEntry&)>& visit;
  IgnoreRules rules;
  bool stopped = false;

  void load_ignores(const fs::path& dir, const std::string& rel) {
    if (!options.respect_ignore_files) return;
    for (const char* name : {".gitignore", ".ignore"}) {
      std::error_code ec;
      if (fs::is_regular_file(dir / name, ec)) rules.add_file(dir / name, rel);
    }
  }

  // Compares the resolved path, so a link whose target lies outside gives a relative path starting
  // with ".." and fails. A path that cannot be resolved counts as outside.
  bool inside_root(const fs::path& p) {
    std::error_code ec;
    fs::path target = fs::weakly_canonical(p, ec);
    if (ec) return false;
    auto rel = target.lexically_relative(canonical_root);
    return !rel.empty() && *rel.begin() != "..";
  }

  // Loads the folder's ignore files before listing it, so they apply to its own entries.
  // Subfolders come first, each visited and then entered, and files follow. An ignored folder is
  // not entered, so no "!" rule can bring back something within it.
  void descend(const fs::path& dir, const std::string& rel, int depth) {
    if (stopped) return;
    load_ignores(dir, rel);
    std::vector<WalkEntry> dirs, files;
    std::error_code ec;
    // A folder that cannot be opened counts as empty; an error midway ends the listing but keeps
    // the entries gathered so far.
    for (fs::directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec), end; !ec && it != end;
         it.increment(ec)) {
      if (options.aborted && options.aborted->load()) {
        stopped = true;
        return;
      }
      const auto& entry = *it;
      std::string name = entry.path().filename().string();
      std::string child_rel = rel.empty() ? name : rel + "/" + name;
      std::error_code sec;
      bool is_link = entry.is_symlink(sec);
      // A link is not taken for a folder, so rules ending in "/" pass over it and a cycle of links
      // cannot trap the walk.
      bool is_dir = !is_link && entry.is_directory(sec);
      if (is_dir && std::find(options.skip_names.begin(), options.skip_names.end(), name) != options.skip_names.end())
        continue;
      if (name == ".git") continue;  // a linked work tree has a .git file
      if (rules.ignored(child_rel, is_dir)) continue;
      if (is_link) {
        // Links to folders are not entered; links to files must stay inside the tree.
        if (fs::is_directory(entry.path(), sec) || !fs::is_regular_file(entry.path(), sec) || !inside_root(entry.path()))
          continue;
      } else if (!is_dir && !entry.is_regular_file(sec)) {
        continue;
      }
      (is_dir ? dirs : files).push_back({entry.path(), child_rel, is_dir, depth});
    }
    // The directory iterator promises no order, so sorting makes the visiting order repeatable.
    auto by_name = [](const WalkEntry& a, const WalkEntry& b) { return a.relative < b.relative; };
    std::sort(dirs.begin(), dirs.end(), by_name);
    std::sort(files.begin(), files.end(), by_name);
    for (const auto& d : dirs) {
      if (stopped) return;
      if (!visit(d)) {
        stopped = true;
        return;
      }
      descend(d.absolute, d.relative, depth + 1);
    }
    for (const auto& f : files) {
      if (stopped) return;
      if (!visit(f)) {
        stopped = true;
        return;
      }
    }
  }
};

// Inside a git work tree whose top lies above the root, the ignore files between the top and
// the root (and .git/info/exclude) apply as well.
void inherit_repository_rules(const fs::path& root, IgnoreRules& rules) {
  std::error_code ec;
  std::vector<fs::path> above;
  fs::path top;
  // Climbs until a folder holds ".git"; reaching the filesystem's top without one adds no rules.
  // For root /r/a/b with /r/.git, `above` gets /r/a here and /r later.
  for (fs::path p = root; ; p = p.parent_path()) {
    if (fs::exists(p / ".git", ec)) {
      top = p;
      break;
    }
    if (p == p.parent_path()) return;
    if (p != root) above.push_back(p);
  }
  // Loaded before the repository's ignore files, so those can override it.
  if (fs::is_regular_file(top / ".git/info/exclude", ec)) {
    if (top == root) rules.add_file(top / ".git/info/exclude", "");
    else rules.add_inherited_file(top / ".git/info/exclude", root.lexically_relative(top).generic_string());
  }
  if (top == root) return;
  above.push_back(top);
  // `above` runs from the nearest folder outwards; going backwards loads the nearest last, which
  // lets it win.
  for (auto it = above.rbegin(); it != above.rend(); ++it)
    for (const char* name : {".gitignore", ".ignore"})
      if (fs::is_regular_file(*it / name, ec)) rules.add_inherited_file(*it / name, root.lexically_relative(*it).generic_string());
}

}  // namespace

void walk(const fs::path& root, const fs::path& start, const WalkOptions& options,
          const std::function<bool(const WalkEntry&)>& visit) {
  std::error_code ec;
  Walker w{root, fs::weakly_canonical(root, ec), options, visit, {}, false};
  for (const auto& pattern : options.extra_ignores) w.rules.add_pattern(pattern, "");
  if (options.respect_ignore_files) inherit_repository_rules(w.canonical_root, w.rules);
  fs::path canonical_start = fs::weakly_canonical(start, ec);
  fs::path rel = canonical_start.lexically_relative(w.canonical_root);
  std::string rel_text = rel == "." ? "" : rel.generic_string();
  // Ignore files of the folders above the start still apply.
  if (!rel_text.empty()) {
    fs::path dir = w.canonical_root;
    std::string prefix;
    w.load_ignores(dir, "");
    for (auto it = rel.begin(); it != rel.end(); ++it) {
      // The start folder itself is left to descend(), which loads its ignore files. For "a/b/c"
      // this loop loads "a" and "a/b".
      if (std::next(it) == rel.end()) break;
      dir /= *it;
      prefix = prefix.empty() ? it->string() : prefix + "/" + it->string();
      w.load_ignores(dir, prefix);
    }
  }
  // Entries are reported relative to the start folder, rules are checked relative to the root.
  if (rel_text.empty()) {
    w.descend(canonical_start, "", 0);
    return;
  }
  const auto& outer = visit;
  // With start "src", the entry "src/a.c" reaches the caller as "a.c".
  std::function<bool(const WalkEntry&)> shifted = [&](const WalkEntry& e) {
    WalkEntry copy = e;
    copy.relative = e.relative.substr(rel_text.size() + 1);
    return outer(copy);
  };
  // `w` gives up its rules here and must not walk afterwards.
  Walker inner{root, w.canonical_root, options, shifted, std::move(w.rules), false};
  inner.descend(canonical_start, rel_text, 0);
}

}  // namespace agentry::tools
