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
  // those turns changed back as they were before it; reverting again first brings back what
  // the previous revert undid. Replies with the session.
  Outcome<json> revert(const json& session, const json& body);
  // Brings back what the revert undid and clears it. Replies with the session.
  Outcome<json> unrevert(const json& session);
  // Body: messageID?. A new root session with copies of the messages before that message
  // (all without one) under fresh ids. Files are not touched.
  Outcome<json> fork(const json& session, const json& body);

 private:
  std::shared_ptr<snapshot::Tracker> tracker(const json& session);
  // Stores the session, announces it, then announces its changed files as they are now.
  Outcome<json> publish(json session, snapshot::Tracker* tracker);

  Storage& storage_;
  SessionService& sessions_;
  IdGenerator& ids_;
  snapshot::Snapshots& snapshots_;
};

}  // namespace agentry
