#pragma once

// The project's files as the file routes serve them, each path confined to the project folder.

#include <filesystem>
#include <string>
#include <vector>

#include "core/failure.h"
#include "core/json_io.h"

namespace agentry {

// A path named by a request, made absolute inside `root`. Refused when it (or a link on the
// way) leads outside `root`.
Outcome<std::filesystem::path> resolve_inside(const std::filesystem::path& root,
                                              const std::string& path);

// The top-level .gitignore of a folder, enough to mark and skip generated folders.
class IgnoreRules {
 public:
  explicit IgnoreRules(const std::filesystem::path& root);
  // `relative` uses "/" between components.
  bool ignored(const std::string& relative, bool directory) const;

 private:
  struct Rule {
    std::string pattern;
    bool directory_only = false;
    bool anchored = false;
  };
  std::vector<Rule> rules_;
};

// Entries of a folder: {name, path, absolute, type, ignored}, folders first, then by name.
Outcome<json> list_files(const std::filesystem::path& root, const std::string& path);

// {type:"text", content} for UTF-8 text; images as base64 with their media type; SVG as
// text; other binary files as {type:"binary", content:""}.
Outcome<json> read_file_content(const std::filesystem::path& root, const std::string& path);

struct RawFile {
  std::string bytes;
  std::string mime;
};
Outcome<RawFile> read_raw_file(const std::filesystem::path& root, const std::string& path);

// Changed files of the repository around `root` ([] outside git).
json file_status(const std::filesystem::path& root);

// Relative paths matching `query` (fuzzy), best first; folders end with "/". The walk is
// bounded in entries and time so a search of a whole home folder stays quick.
json find_files(const std::filesystem::path& root, const std::string& query, bool include_dirs,
                bool only_dirs, size_t limit);

std::string guess_mime(const std::filesystem::path& file);
std::string base64_encode(std::string_view bytes);

}  // namespace agentry
