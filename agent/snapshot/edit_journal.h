#pragma once

// A tracker that records what the tools change, for folders that get no shadow repository.

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <set>

#include "snapshot/tracker.h"

namespace agentry::snapshot {

// States of a folder as marks in a journal of tool edits: before a tool changes a file, its
// content (or its absence) is recorded once per mark, and when the next mark begins, the content
// the tools left. The latest mark compares as the folder is now, hand edits included. Diffs and restores then cover the files tools wrote, not what commands changed
// on their own. Kept in memory for the server's life; marks name the journal that gave them, so
// a mark of an earlier run of the server is not mistaken for one of this run.
class EditJournal final : public Tracker {
 public:
  explicit EditJournal(std::filesystem::path directory);

  std::optional<std::string> track() override;
  std::vector<std::string> changed(const std::string& from, const std::string& to) override;
  std::vector<FileDiff> diff(const std::string& from, const std::string& to) override;
  std::vector<std::string> differing(const std::string& state, const std::string& now,
                                     const std::vector<std::string>& files) override;
  std::vector<Kept> restore(const std::string& state, const std::vector<std::string>& files) override;
  bool knows(const std::string& state) override;
  void before_write(const std::filesystem::path& file) override;

  // A mark of any journal.
  static bool is_state(const std::string& state);

 private:
  struct Entry {
    uint64_t mark;
    std::string file;
    std::optional<std::string> content;  // nothing: the file did not exist
    bool written = true;  // a tool wrote the file in this mark; false: its content as the mark began
    bool too_big = false;  // not kept: its content is unknown
  };
  struct Content {
    bool known = true;
    std::optional<std::string> text;
  };
  std::optional<uint64_t> own_mark(const std::string& state) const;
  void record(const std::string& relative);
  Entry capture(uint64_t mark, const std::string& relative, bool written) const;
  Content content_at(const std::string& file, uint64_t mark) const;
  std::optional<std::string> read_now(const std::string& file) const;

  std::filesystem::path directory_;
  std::string prefix_;  // "journal:<this journal's token>:"
  mutable std::mutex mutex_;
  uint64_t mark_ = 0;
  std::vector<Entry> entries_;  // in mark order
  std::set<std::string> unsettled_;  // written since the last mark began
};

}  // namespace agentry::snapshot
