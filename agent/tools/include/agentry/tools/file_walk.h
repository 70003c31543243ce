#pragma once

// Walking a project as the search tools do: glob patterns and the ignore files on the way down.

#include <atomic>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace agentry::tools {

// Shell-style pattern on "/"-separated paths: * and ? stay within one segment, ** crosses
// segments ("**/" also matches nothing), [abc], [!a-z] and {a,b} alternatives.
bool glob_match(std::string_view pattern, std::string_view path);

// The rules of .gitignore and .ignore files found on the way down a tree.
class IgnoreRules {
 public:
  // Adds the rules of an ignore file whose folder is `base` (relative to the walk root, "" for it).
  void add_file(const std::filesystem::path& file, const std::string& base);
  void add_pattern(const std::string& line, const std::string& base);
  // Rules of an ignore file in a folder above the walk root; `inside` is the way from that
  // folder down to the root ("sub/dir"). Anchored rules that point elsewhere are dropped.
  void add_inherited_file(const std::filesystem::path& file, const std::string& inside);
  // `relative` is the path from the walk root with "/" separators.
  bool ignored(const std::string& relative, bool is_dir) const;

 private:
  struct Rule {
    std::string base;
    std::string pattern;
    bool negate = false;
    bool dir_only = false;
    bool anchored = false;
  };
  std::vector<Rule> rules_;
};

struct WalkEntry {
  std::filesystem::path absolute;
  std::string relative;  // from the walk root, "/" separators
  bool is_dir = false;
  int depth = 0;         // 0 for entries directly in the start folder
};

struct WalkOptions {
  bool respect_ignore_files = true;
  std::vector<std::string> skip_names = {".git"};  // folders never entered
  std::vector<std::string> extra_ignores;          // gitignore-style patterns
  const std::atomic<bool>* aborted = nullptr;
};

// Depth-first walk of `start` (inside `root`), folders before files, each by name. Symbolic
// links to folders are not entered; links to files outside `root` are skipped. The visitor
// returns false to stop the walk.
void walk(const std::filesystem::path& root, const std::filesystem::path& start, const WalkOptions& options,
          const std::function<bool(const WalkEntry&)>& visit);

}  // namespace agentry::tools
