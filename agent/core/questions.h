#pragma once

// Questions the agent asks the user, waiting for an answer.
//
// `ask` announces `question.asked` and blocks its caller until the user answers
// (`question.replied`) or dismisses it (`question.rejected`); a stopped run dismisses it too.
// Answering a question that is no longer pending is a 404 and changes nothing.

#include <atomic>
#include <condition_variable>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/event_bus.h"
#include "core/failure.h"
#include "core/ids.h"

namespace agentry {

class QuestionService {
 public:
  struct Ask {
    std::string session_id;
    std::string directory;
    json questions;            // [{header, question, options:[{label, description?}], multiple?}]
    std::optional<json> tool;  // {messageID, callID}
  };

  QuestionService(EventBus& bus, IdGenerator& ids) : bus_(bus), ids_(ids) {}

  // The answers, one list of labels per question; nothing when dismissed or stopped.
  std::optional<json> ask(const Ask& ask, const std::atomic<bool>& aborted);
  json pending(const std::string& directory) const;
  // Body `{answers: string[][]}`.
  Outcome<json> reply(const std::string& request_id, const json& body);
  Outcome<json> reject(const std::string& request_id);
  void reject_session(const std::string& session_id);

 private:
  struct Pending {
    Ask ask;
    json record;
    bool settled = false;
    std::optional<json> answers;
  };
  void reject_locked(const std::string& id);

  EventBus& bus_;
  IdGenerator& ids_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::string, std::shared_ptr<Pending>> pending_;
};

}  // namespace agentry
