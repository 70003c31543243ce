#pragma once

// An undo or redo under way, kept on disk from before its first file changes until the session
// record says it is done. Each file is replaced whole, so after a stop part way every file is as
// the agent left it or as the operation leaves it; the next start finishes the operation.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/json_io.h"
#include "snapshot/tracker.h"

namespace agentry {

struct FileOperation {
  std::string session_id, project_id, directory;
  // The folder's state as the operation began: every listed file held what it holds there.
  std::string from;
  // Files to bring back as they were in `state`.
  struct Group {
    std::string state;
    std::vector<std::string> files;
  };
  std::vector<Group> groups;
  // Folders the agent's writes made, removed when the operation leaves them empty (relative,
  // deepest first).
  std::vector<std::string> folders;
  // The session's `revert` once done; nothing: the revert is cleared.
  std::optional<json> revert;

  bool empty() const;
};

class UndoJournal {
 public:
  explicit UndoJournal(std::filesystem::path folder) : folder_(std::move(folder)) {}

  // Records the operation (on disk, flushed) before any file changes.
  std::expected<void, std::string> begin(const FileOperation& operation);
  // The operation of this session is done and its record stored.
  void end(const std::string& session_id);
  // Operations a stop cut off; an unreadable record is backed up with a warning and dropped.
  std::vector<FileOperation> unfinished();

  // Carries out the operation's file changes; returns what it could not do.
  static std::vector<snapshot::Kept> apply(const FileOperation& operation, snapshot::Tracker& files);
  // Finishes an operation a stop cut off: a file already as the operation leaves it stays; one
  // still as it began is brought back; one changed since stays as it is and is listed.
  static std::vector<snapshot::Kept> resume(const FileOperation& operation, snapshot::Tracker& files);

 private:
  std::filesystem::path file_of(const std::string& session_id) const;

  std::filesystem::path folder_;
};

}  // namespace agentry
