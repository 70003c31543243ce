#pragma once

// What the model loop does to a session, as the session routes ask it: the session's record
// (as stored when the request came) and the request's body, already checked to be an object.
// The loop's runner implements it and plugs itself into the App (`App::session_actions`).

#include "core/failure.h"
#include "core/json_io.h"

namespace agentry {

class SessionActions {
 public:
  virtual ~SessionActions() = default;

  // Stores the user message and starts (or queues) the run; answers with the user message.
  virtual Outcome<json> prompt(const json& session, const json& body) = 0;
  // The same for a command of the project, expanded into its prompt first.
  virtual Outcome<json> command(const json& session, const json& body) = 0;
  virtual Outcome<json> shell(const json& session, const json& body) = 0;
  // Stops the session's run and settles what waits in it; true when a run was stopped.
  virtual bool abort(const json& session) = 0;
  virtual Outcome<json> revert(const json& session, const json& body) = 0;
  virtual Outcome<json> unrevert(const json& session) = 0;
  virtual Outcome<json> fork(const json& session, const json& body) = 0;
  virtual Outcome<json> summarize(const json& session, const json& body) = 0;
};

}  // namespace agentry
