#pragma once

// History operations on a session's records and files: revert (undo, with redo stepping),
// unrevert and fork. Revert and unrevert restore files from the snapshots the model loop
// recorded in its step parts; the caller makes sure no turn runs meanwhile.

#include <string>

#include "core/failure.h"
#include "core/ids.h"
#include "core/sessions.h"
#include "core/storage.h"
#include "core/undo_journal.h"
#include "snapshot/snapshots.h"

namespace agentry {

class SessionHistory {
 public:
  // `journal` is the folder where an undo or redo under way is recorded.
  SessionHistory(Storage& storage, SessionService& sessions, IdGenerator& ids, snapshot::Snapshots& snapshots,
                 std::filesystem::path journal)
      : storage_(storage), sessions_(sessions), ids_(ids), snapshots_(snapshots), journal_(std::move(journal)) {}

  // Body: messageID, partID?. Hides that message and everything after it and puts the files
  // those turns changed back as they were before it, each only while it still holds what the
  // agent left; reverting again first brings back what the previous revert undid. What it
  // could not undo is listed in `revert.kept` [{file?, reason}]. Replies with the session.
  Outcome<json> revert(const json& session, const json& body);
  // Brings back what the revert undid, except files changed since, and clears it. Replies with
  // the session.
  Outcome<json> unrevert(const json& session);
  // Body: messageID?. A new root session with copies of the messages before that message
  // (all without one) under fresh ids. Files are not touched.
  Outcome<json> fork(const json& session, const json& body);
  // Finishes each undo or redo a stop of the server cut off, and stores its record. Call at
  // start, before any turn runs.
  void finish_interrupted();

 private:
  std::shared_ptr<snapshot::Tracker> tracker(const json& session);
  // Undoing the revert `revert` of these messages: files it restored that still hold what it left
  // get their content from before it back. Adds what it leaves as it is to `kept`.
  FileOperation put_back(const json& session, const json& revert, const std::vector<json>& messages,
                         snapshot::Tracker& files, std::vector<snapshot::Kept>& kept);
  // An operation on the session's folder with nothing in it yet.
  FileOperation operation(const json& session) const;
  // Records the operation, then changes its files; returns what it could not change.
  Outcome<std::vector<snapshot::Kept>> carry_out(const FileOperation& op, snapshot::Tracker& files);
  // Changes of the steps from messages[at] on that the tracker did not record (commands and
  // tool-server tools where only tool edits are journaled), also in sub-agents' sessions.
  std::vector<snapshot::Kept> unrecorded(const std::vector<json>& messages, size_t at, snapshot::Tracker& files);
  // Stores the session, announces it, then announces its changed files as they are now.
  Outcome<json> publish(json session, snapshot::Tracker* tracker);

  Storage& storage_;
  SessionService& sessions_;
  IdGenerator& ids_;
  snapshot::Snapshots& snapshots_;
  UndoJournal journal_;
};

}  // namespace agentry
