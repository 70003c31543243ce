/*
 * Holds the requests that block a run until a user answers, and turns an answer, a rejection or a
 * stop into an event and a wake-up. Asking builds a record, puts it in the pending map, publishes
 * it and waits on a shared condition variable. To end a request, a method takes it out of the map
 * under mutex_ and hands it to finish, which publishes first and marks it settled afterwards.
 * Removal from the map decides who settles a request, so two competing answers cannot both do it.
 * order_ is locked before mutex_ and held through publishing.
 */
#include "core/pending_requests.h"

#include <algorithm>

namespace agentry {
namespace {

const char* reply_name(PendingRequests::Reply reply) {
  switch (reply) {
    case PendingRequests::Reply::Once: return "once";
    case PendingRequests::Reply::Always: return "always";
    case PendingRequests::Reply::Reject: break;
  }
  return "reject";
}

// When both keys are present, "reply" wins because it is looked at last; a value there that is not
// a string fails the parse even if "response" holds a valid word.
std::optional<PendingRequests::Reply> parse_reply(const json& body) {
  const json* response = nullptr;
  if (body.is_object())
    for (const char* key : {"response", "reply"})
      if (body.contains(key)) response = &body[key];
  if (!response || !response->is_string()) return std::nullopt;
  const std::string text = response->get<std::string>();
  if (text == "once") return PendingRequests::Reply::Once;
  if (text == "always") return PendingRequests::Reply::Always;
  if (text == "reject") return PendingRequests::Reply::Reject;
  return std::nullopt;
}

// An empty outer list passes, and so does an empty inner one, which stands for an unanswered
// question.
bool is_answer_list(const json& answers) {
  if (!answers.is_array()) return false;
  for (const auto& list : answers) {
    if (!list.is_array()) return false;
    for (const auto& label : list)
      if (!label.is_string()) return false;
  }
  return true;
}

}  // namespace

PendingRequests::Reply PendingRequests::ask_permission(const PermissionAsk& ask, std::stop_token stop) {
  const std::string id = ids_.ascending("per");
  json record = {{"id", id},
                 {"sessionID", ask.session_id},
                 {"permission", ask.permission},
                 {"patterns", ask.patterns},
                 {"always", ask.always},
                 {"metadata", ask.metadata.is_object() ? ask.metadata : json::object()}};
  if (ask.tool) record["tool"] = *ask.tool;
  // The ask is stored beside the record because reply_permission later needs its directory,
  // patterns and always list in typed form.
  auto request = open(Kind::Permission, ask.session_id, ask.directory, std::move(record), ask);
  return wait(request, std::move(stop)).reply;
}

std::optional<json> PendingRequests::ask_question(const QuestionAsk& ask, std::stop_token stop) {
  const std::string id = ids_.ascending("que");
  json record = {{"id", id}, {"sessionID", ask.session_id}, {"questions", ask.questions}};
  if (ask.tool) record["tool"] = *ask.tool;
  auto request = open(Kind::Question, ask.session_id, ask.directory, std::move(record), std::nullopt);
  return wait(request, std::move(stop)).answers;
}

std::shared_ptr<PendingRequests::Request> PendingRequests::open(Kind kind, std::string session_id, std::string directory,
                                                                json record, std::optional<PermissionAsk> permission) {
  auto request = std::make_shared<Request>();
  request->kind = kind;
  request->session_id = std::move(session_id);
  request->directory = std::move(directory);
  request->record = std::move(record);
  request->permission = std::move(permission);
  // Held over both the insertion and the publish: the methods that settle a request need order_
  // too, so a settling event cannot overtake the asked event.
  std::lock_guard order(order_);
  {
    std::lock_guard lock(mutex_);
    pending_[request->record["id"].get<std::string>()] = request;
  }
  bus_.publish(request->directory, kind == Kind::Permission ? events::permission_asked : events::question_asked, request->record);
  return request;
}

PendingRequests::Settlement PendingRequests::wait(const std::shared_ptr<Request>& request, std::stop_token stop) {
  {
    std::unique_lock lock(mutex_);
    // This wait returns the predicate's value even when the token is stopped, so a request that is
    // already settled keeps its answer. False means stopped and not yet settled.
    if (settled_.wait(lock, stop, [&] { return request->settled; })) return {request->reply, request->answers};
  }
  // Stopped: the request ends as rejected, unless an answer took it first.
  {
    std::lock_guard order(order_);
    std::vector<Taken> taken;
    {
      std::lock_guard lock(mutex_);
      // The empty settlement means Reject without answers, so a stopped question is announced as
      // rejected. If an answer took the request first, nothing is taken here and finish returns at
      // once.
      if (auto t = take_locked(request->record["id"].get<std::string>(), request->kind, {}))
        taken.push_back(std::move(*t));
    }
    finish(std::move(taken));
  }
  // By now finish has settled the request, either above or in the thread that took it and held
  // order_ until it was done. Reading the result again, without the stop token, returns an answer
  // that raced with the stop instead of dropping it.
  std::unique_lock lock(mutex_);
  settled_.wait(lock, [&] { return request->settled; });
  return {request->reply, request->answers};
}

// The caller must hold mutex_. Erasing the entry claims the request, so a second call with the
// same id gets nothing. A request of the other kind also gives nothing and stays pending.
std::optional<PendingRequests::Taken> PendingRequests::take_locked(const std::string& id, Kind kind,
                                                                   Settlement settlement) {
  auto it = pending_.find(id);
  if (it == pending_.end() || it->second->kind != kind) return std::nullopt;
  Taken taken{it->second, std::move(settlement)};
  pending_.erase(it);
  return taken;
}

// The caller must hold order_ but not mutex_, which is locked below and is not recursive.
void PendingRequests::finish(std::vector<Taken> taken) {
  if (taken.empty()) return;
  for (const auto& [request, settlement] : taken) {
    const std::string id = request->record["id"].get<std::string>();
    if (request->kind == Kind::Permission)
      bus_.publish(request->directory, events::permission_replied,
                   {{"sessionID", request->session_id}, {"requestID", id}, {"reply", reply_name(settlement.reply)}});
    else if (settlement.answers)
      bus_.publish(request->directory, events::question_replied,
                   {{"sessionID", request->session_id}, {"requestID", id}, {"answers", *settlement.answers}});
    else
      bus_.publish(request->directory, events::question_rejected, {{"sessionID", request->session_id}, {"requestID", id}});
  }
  {
    // Waiters read these fields under mutex_, so they are written under it as well.
    std::lock_guard lock(mutex_);
    for (auto& [request, settlement] : taken) {
      request->reply = settlement.reply;
      request->answers = std::move(settlement.answers);
      request->settled = true;
    }
  }
  // One condition variable serves all waiters, so all are woken and each checks its own request;
  // waking just one could pick a thread whose request is still open.
  settled_.notify_all();
}

json PendingRequests::list(Kind kind, const std::string& directory) const {
  std::lock_guard lock(mutex_);
  json out = json::array();
  for (const auto& [id, request] : pending_)
    if (request->kind == kind && (directory.empty() || request->directory == directory)) out.push_back(request->record);
  return out;
}

json PendingRequests::permissions(const std::string& directory) const { return list(Kind::Permission, directory); }
json PendingRequests::questions(const std::string& directory) const { return list(Kind::Question, directory); }

// The body is checked before the lookup, so a malformed reply to an unknown id is reported as a
// bad request, not as not found.
Outcome<json> PendingRequests::reply_permission(const std::string& request_id, const json& body,
                                                const std::optional<std::string>& session_id) {
  const auto reply = parse_reply(body);
  if (!reply) return std::unexpected(bad_request("'response' must be once, always or reject"));

  std::lock_guard order(order_);
  std::vector<Taken> taken;
  {
    std::lock_guard lock(mutex_);
    auto it = pending_.find(request_id);
    if (it == pending_.end() || it->second->kind != Kind::Permission ||
        (session_id && it->second->session_id != *session_id))
      return std::unexpected(not_found("Permission request not found: " + request_id));
    const PermissionAsk ask = *it->second->permission;
    // Dereferenced without a test, because the lookup above found this id and kind under the same
    // lock.
    taken.push_back(*take_locked(request_id, Kind::Permission, {*reply, std::nullopt}));

    if (*reply == Reply::Always) {
      // Approvals are kept per directory, but the sweep below goes by session: a request of
      // another session stays pending even if the new approval covers it.
      auto& patterns = approved_[ask.directory][ask.permission];
      for (const auto& p : ask.always)
        if (std::find(patterns.begin(), patterns.end(), p) == patterns.end()) patterns.push_back(p);
      // The session's other requests that the new approvals cover.
      permission::Ruleset granted;
      // Earlier approvals of this kind count too: with "git status" approved before and "git diff"
      // now, a pending request that lists both patterns is settled.
      for (const auto& p : patterns) granted.push_back({ask.permission, p, permission::Action::Allow});
      std::vector<std::string> covered;
      for (const auto& [id, request] : pending_) {
        // Requests without patterns are skipped, since all_of over an empty list is true and would
        // settle one that no approval covers.
        if (request->kind != Kind::Permission || request->session_id != ask.session_id ||
            request->permission->permission != ask.permission || request->permission->patterns.empty())
          continue;
        const auto& values = request->permission->patterns;
        if (std::all_of(values.begin(), values.end(), [&](const std::string& value) {
              return permission::evaluate(granted, ask.permission, value) == permission::Action::Allow;
            }))
          covered.push_back(id);
      }
      // Taken only after the loop over pending_ has ended, because take_locked erases from that
      // map.
      for (const auto& id : covered) taken.push_back(*take_locked(id, Kind::Permission, {Reply::Always, std::nullopt}));
    }
  }
  finish(std::move(taken));
  return json(true);
}

Outcome<json> PendingRequests::reply_question(const std::string& request_id, const json& body) {
  const json answers = body.is_object() ? body.value("answers", json()) : json();
  if (!is_answer_list(answers)) return std::unexpected(bad_request("'answers' must be a list of lists of strings"));

  std::lock_guard order(order_);
  std::vector<Taken> taken;
  {
    std::lock_guard lock(mutex_);
    auto it = pending_.find(request_id);
    if (it == pending_.end() || it->second->kind != Kind::Question)
      return std::unexpected(not_found("Question not found: " + request_id));
    // One list per question: missing ones are unanswered, extra ones dropped.
    const json& questions = it->second->record["questions"];
    // Two questions answered with [["A"]] give [["A"], []], and a third list would be dropped. If
    // the record's questions are not an array there is no count to go by, so the answers keep
    // their own length.
    const size_t count = questions.is_array() ? questions.size() : answers.size();
    json normalised = json::array();
    for (size_t i = 0; i < count; ++i) normalised.push_back(i < answers.size() ? answers[i] : json::array());
    // Reply::Once has no effect for a question: finish chooses the event by whether answers are
    // set, and ask_question returns only the answers.
    taken.push_back(*take_locked(request_id, Kind::Question, {Reply::Once, std::move(normalised)}));
  }
  finish(std::move(taken));
  return json(true);
}

Outcome<json> PendingRequests::reject_question(const std::string& request_id) {
  std::lock_guard order(order_);
  std::vector<Taken> taken;
  {
    std::lock_guard lock(mutex_);
    auto t = take_locked(request_id, Kind::Question, {});
    if (!t) return std::unexpected(not_found("Question not found: " + request_id));
    taken.push_back(std::move(*t));
  }
  finish(std::move(taken));
  return json(true);
}

void PendingRequests::reject_session(const std::string& session_id) {
  std::lock_guard order(order_);
  std::vector<Taken> taken;
  {
    std::lock_guard lock(mutex_);
    // Ids are gathered first because taking a request erases it from the map. Only requests
    // pending now are covered; one opened later by the same session waits as usual.
    std::vector<std::pair<std::string, Kind>> ids;
    for (const auto& [id, request] : pending_)
      if (request->session_id == session_id) ids.emplace_back(id, request->kind);
    for (const auto& [id, kind] : ids) taken.push_back(*take_locked(id, kind, {}));
  }
  finish(std::move(taken));
}

// Returns a copy, so the caller can evaluate the rules without the lock; a directory without
// approvals gives an empty list.
permission::Ruleset PendingRequests::approvals(const std::string& directory) const {
  std::lock_guard lock(mutex_);
  permission::Ruleset rules;
  auto it = approved_.find(directory);
  if (it == approved_.end()) return rules;
  for (const auto& [kind, patterns] : it->second)
    for (const auto& p : patterns) rules.push_back({kind, p, permission::Action::Allow});
  return rules;
}

// Only a missing directory clears everything. An empty string is looked up as a key, unlike in
// list, where it means all directories.
void PendingRequests::forget_approvals(const std::optional<std::string>& directory) {
  std::lock_guard lock(mutex_);
  if (directory) approved_.erase(*directory);
  else approved_.clear();
}

}  // namespace agentry
