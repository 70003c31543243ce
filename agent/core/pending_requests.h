#pragma once

// What a session's run asks the user and waits for: permission requests and questions.
//
// `ask_permission` and `ask_question` announce `permission.asked`/`question.asked` and block
// their caller (a run, or a tool call of one) until the request is settled: answered,
// rejected, or stopped through the caller's stop token (the run ends), which counts as a
// rejection and is announced as one. A stopped run wakes its waiter at once; nothing polls.
// Every request is settled once (`permission.replied`, `question.replied` or
// `question.rejected`); an answer for a request that is no longer pending is a 404 and changes
// nothing.
//
// "always" approves the request's `always` patterns for the directory until its instance is
// disposed or the server stops, and settles the session's other pending permission requests
// that those approvals now cover.
//
// Events go out in the order of the changes they announce, without the service's lock held,
// and a waiter resumes only after its request's settling event went out.

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "core/event_bus.h"
#include "core/failure.h"
#include "core/ids.h"
#include "core/permission_rules.h"

namespace agentry {

class PendingRequests {
 public:
  enum class Reply { Once, Always, Reject };

  struct PermissionAsk {
    std::string session_id;
    std::string directory;
    std::string permission;  // the kind
    std::vector<std::string> patterns;
    std::vector<std::string> always;
    json metadata = json::object();
    std::optional<json> tool;  // {messageID, callID}
  };

  struct QuestionAsk {
    std::string session_id;
    std::string directory;
    json questions;            // [{header, question, options:[{label, description?}], multiple?}]
    std::optional<json> tool;  // {messageID, callID}
  };

  PendingRequests(EventBus& bus, IdGenerator& ids) : bus_(bus), ids_(ids) {}

  Reply ask_permission(const PermissionAsk& ask, std::stop_token stop);
  // The answers, one list of labels per question; nothing when dismissed or stopped.
  std::optional<json> ask_question(const QuestionAsk& ask, std::stop_token stop);

  // PermissionRequest / QuestionRequest records of the directory's sessions (all when
  // `directory` is empty).
  json permissions(const std::string& directory) const;
  json questions(const std::string& directory) const;

  // Body `{response: "once"|"always"|"reject"}`. With `session_id`, a request of another
  // session is not found.
  Outcome<json> reply_permission(const std::string& request_id, const json& body,
                                 const std::optional<std::string>& session_id = std::nullopt);
  // Body `{answers: string[][]}`.
  Outcome<json> reply_question(const std::string& request_id, const json& body);
  Outcome<json> reject_question(const std::string& request_id);

  // Rejects every pending request of the session (its run is stopping or it is deleted).
  void reject_session(const std::string& session_id);

  // The "always" approvals of a directory, as allow rules.
  permission::Ruleset approvals(const std::string& directory) const;
  // Drops the "always" approvals of one directory, or of all.
  void forget_approvals(const std::optional<std::string>& directory = std::nullopt);

 private:
  enum class Kind { Permission, Question };
  struct Request {
    Kind kind;
    std::string session_id;
    std::string directory;
    json record;
    std::optional<PermissionAsk> permission;  // for Kind::Permission
    // Set once the settling event went out; the waiter reads them then.
    bool settled = false;
    Reply reply = Reply::Reject;
    std::optional<json> answers;
  };
  // How a request ends: the reply, and for a question its answers (none: dismissed).
  struct Settlement {
    Reply reply = Reply::Reject;
    std::optional<json> answers;
  };
  struct Taken {
    std::shared_ptr<Request> request;
    Settlement settlement;
  };

  // Adds the request to the pending ones and announces it.
  std::shared_ptr<Request> open(Kind kind, std::string session_id, std::string directory, json record,
                                std::optional<PermissionAsk> permission);
  // Blocks until the request is settled; a stop settles it as rejected.
  Settlement wait(const std::shared_ptr<Request>& request, std::stop_token stop);
  // Removes the request from the pending ones; nothing when it is no longer pending.
  std::optional<Taken> take_locked(const std::string& id, Kind kind, Settlement settlement);
  // Announces what was taken, then hands each waiter its outcome.
  void finish(std::vector<Taken> taken);
  json list(Kind kind, const std::string& directory) const;

  EventBus& bus_;
  IdGenerator& ids_;
  // Held from a change until its events are out, so they go out in order; taken before mutex_.
  std::mutex order_;
  mutable std::mutex mutex_;
  std::condition_variable_any settled_;
  std::map<std::string, std::shared_ptr<Request>> pending_;
  // directory -> kind -> patterns
  std::map<std::string, std::map<std::string, std::vector<std::string>>> approved_;
};

}  // namespace agentry
