#pragma once

// A tracker records states of one folder and can compare or bring back files of them. A state
// is an opaque text (a git tree hash, or a journal mark); an unknown state compares as empty.

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace agentry::snapshot {

struct FileDiff {
  std::string file;  // relative to the folder, "/" separators
  std::string before, after;  // "" for an absent side, a binary file or one over the size cap
  int additions = 0, deletions = 0;
};

nlohmann::json to_json(const FileDiff& diff);
nlohmann::json to_json(const std::vector<FileDiff>& diffs);
// {additions, deletions, files}
nlohmann::json summary_of(const std::vector<FileDiff>& diffs);

// Lines added and removed between two texts (a longest-common-subsequence count).
std::pair<int, int> count_line_changes(const std::string& before, const std::string& after);

// Built-in tools that change no file of a folder.
bool writes_no_files(std::string_view tool);

// Each side of a diff is kept only up to this size.
inline constexpr size_t kMaxDiffSide = 256 * 1024;

// A file a restore left as it is, and why. `file` is empty when the entry covers changes whose
// files are not known.
struct Kept {
  std::string file;
  std::string reason;
};

class Tracker {
 public:
  virtual ~Tracker() = default;
  // The folder's state now; nothing when it could not be recorded.
  virtual std::optional<std::string> track() = 0;
  // Files that differ between two states.
  virtual std::vector<std::string> changed(const std::string& from, const std::string& to) = 0;
  virtual std::vector<FileDiff> diff(const std::string& from, const std::string& to) = 0;
  // Of `files`, those whose content in `now` (a state just taken) is not what it was in
  // `state`; a file that cannot be compared counts as different.
  virtual std::vector<std::string> differing(const std::string& state, const std::string& now,
                                             const std::vector<std::string>& files) = 0;
  // Puts `files` back as they were in `state`; a file that did not exist then is deleted. Each
  // file is replaced whole (a new file renamed over it), so a file is never left half written;
  // folders are created as needed and never removed. Files are not flushed one by one (a flush
  // each made an undo of 150 files take seconds). Returns the files it could not bring back.
  virtual std::vector<Kept> restore(const std::string& state, const std::vector<std::string>& files) = 0;
  // Of `files` (relative), those its states leave out, as the folder's ignore rules do.
  virtual std::vector<std::string> left_out(const std::vector<std::string>& /*files*/) { return {}; }
  // False for a state this tracker cannot read (one recorded before the server restarted).
  virtual bool knows(const std::string& /*state*/) { return true; }
  // Called with an absolute path before a tool changes or deletes that file.
  virtual void before_write(const std::filesystem::path& /*file*/) {}
};

}  // namespace agentry::snapshot
