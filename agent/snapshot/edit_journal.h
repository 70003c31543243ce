#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>

#include "snapshot/tracker.h"

namespace agentry::snapshot {

// States of a folder as marks in a journal of tool edits: before a tool changes a file, its
// content (or its absence) is recorded once per mark. Diffs and restores then cover the files
// tools wrote, not what commands changed on their own. Kept in memory for the server's life.
class EditJournal final : public Tracker {
 public:
  explicit EditJournal(std::filesystem::path directory) : directory_(std::move(directory)) {}

  std::optional<std::string> track() override;
  std::vector<std::string> changed(const std::string& from, const std::string& to) override;
  std::vector<FileDiff> diff(const std::string& from, const std::string& to) override;
  void restore(const std::string& state, const std::vector<std::string>& files) override;
  void before_write(const std::filesystem::path& file) override;

  static bool is_state(const std::string& state);

 private:
  struct Entry {
    uint64_t mark;
    std::string file;
    std::optional<std::string> content;  // nothing: the file did not exist
  };
  void record(const std::string& relative);
  std::optional<std::string> content_at(const std::string& file, uint64_t mark) const;
  std::optional<std::string> read_now(const std::string& file) const;

  std::filesystem::path directory_;
  mutable std::mutex mutex_;
  uint64_t mark_ = 0;
  std::vector<Entry> entries_;  // in mark order
};

}  // namespace agentry::snapshot
