#pragma once

// History operations on a session's records and files: revert (undo, with redo stepping),
// unrevert and fork. Revert and unrevert restore files from the snapshots the model loop
// recorded in its step parts; the caller makes sure no turn runs meanwhile.

#include <string>

#include "core/failure.h"
#include "core/ids.h"
#include "core/sessions.h"
#include "core/storage.h"
#include "snapshot/snapshots.h"

namespace agentry {

class SessionHistory {
 public:
  SessionHistory(Storage& storage, SessionService& sessions, IdGenerator& ids, snapshot::Snapshots& snapshots)
      : storage_(storage), sessions_(sessions), ids_(ids), snapshots_(snapshots) {}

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

 private:
  std::shared_ptr<snapshot::Tracker> tracker(const json& session);
  // Undoes the revert `revert` of these messages: files it restored that still hold what it left
  // get their content from before it back. Returns what it left as it is.
  std::vector<snapshot::Kept> put_back(const json& revert, const std::vector<json>& messages, snapshot::Tracker& files);
  // Changes of the steps from messages[at] on that the tracker did not record (commands and
  // tool-server tools where only tool edits are journaled), also in sub-agents' sessions.
  std::vector<snapshot::Kept> unrecorded(const std::vector<json>& messages, size_t at, snapshot::Tracker& files);
  // Stores the session, announces it, then announces its changed files as they are now.
  Outcome<json> publish(json session, snapshot::Tracker* tracker);

  Storage& storage_;
  SessionService& sessions_;
  IdGenerator& ids_;
  snapshot::Snapshots& snapshots_;
};

}  // namespace agentry
