/*
 * Takes prompts, shell commands and summary requests for sessions and drives the model steps that
 * answer them. A request is stored first; a worker thread then rereads the history before each
 * step and goes on until the newest user message has a finished answer. `running` marks a Run as
 * taken and `pending` notes a prompt that came in meanwhile, both under mutex_; whoever sets
 * `running` must give it back or pass it on to a new run. An ending run stores its last records,
 * announces idle, and only then lets go of the session.
 */
#include "agentry/llm/session_loop.h"

#include "agentry/llm/title.h"
#include "run_state.h"
#include "workers.h"

namespace agentry::llm {
using nlohmann::json;

namespace {

// Goes by the prefix alone: "New session - x" counts as default whoever wrote it, and so does a
// missing title.
bool is_default_title(const json& session) {
  const auto title = session.value("title", "");
  return title.empty() || title.starts_with("New session - ") || title.starts_with("Child session - ");
}

// The user's own words, one line break between text parts. A prompt with only synthetic or ignored
// text gives an empty string, for which start_title() asks no title.
std::string prompt_text(const MessageWithParts& user) {
  std::string text;
  for (const auto& p : user.parts)
    if (p.value("type", "") == "text" && !p.value("synthetic", false) && !p.value("ignored", false)) {
      if (!text.empty()) text += "\n";
      text += p.value("text", "");
    }
  return text;
}

// The state recorded at the first step of the session that took one.
std::optional<std::string> first_state(const History& history) {
  for (const auto& m : history)
    for (const auto& p : m->parts)
      if (p.value("type", "") == "step-start" && p.contains("snapshot") && p["snapshot"].is_string())
        return p["snapshot"].get<std::string>();
  return std::nullopt;
}

bool is_compaction(const MessageWithParts& m) {
  for (const auto& p : m.parts)
    if (p.value("type", "") == "compaction") return true;
  return false;
}

// Tokens the last step put through the model, against what its model can hold.
bool overflows(const json& assistant, const ModelInfo& model) {
  // Without a positive context limit there is nothing to measure against, so no automatic summary
  // is made.
  if (model.context_limit <= 0) return false;
  const json t = assistant.value("tokens", json::object());
  const json cache = t.value("cache", json::object());
  const int64_t used = t.value("input", int64_t{0}) + t.value("output", int64_t{0}) + t.value("reasoning", int64_t{0}) +
                       cache.value("read", int64_t{0}) + cache.value("write", int64_t{0});
  // Room for the reply is kept free: a context of 200000 with an output limit of 32000 overflows
  // from 168001 tokens on. Where the output limit takes up the whole context, the full context
  // counts instead, or every step would overflow.
  int64_t usable = model.context_limit - model.output_limit;
  if (usable <= 0) usable = model.context_limit;
  return used > usable;
}

}  // namespace

SessionLoop::SessionLoop(LoopDeps deps, LoopOptions options)
    : deps_(std::move(deps)), options_(std::move(options)), workers_(std::make_unique<Workers>()) {}

SessionLoop::~SessionLoop() {
  std::vector<std::shared_ptr<Run>> runs;
  {
    std::lock_guard lock(mutex_);
    // Set under the same lock that guards every start of a worker for a run or title, so none is
    // started after this point and join_all() has a fixed set to wait for.
    shutting_down_ = true;
    for (auto& request : title_requests_)
      if (auto token = request.lock()) token->cancel();
    for (auto& [id, run] : runs_) runs.push_back(run);
  }
  // Stopped outside mutex_, from shared pointers taken above. The joins must come before the
  // members go, since the workers use `this`, and need mutex_ free, since ending runs take it.
  for (auto& run : runs) run->stop();
  workers_->join_all();
}

// The directory counts only when the Run is first made; later calls for the same session get the
// existing Run with the directory it has.
std::shared_ptr<SessionLoop::Run> SessionLoop::run_for(const std::string& session_id, const std::string& directory) {
  std::lock_guard lock(mutex_);
  auto& slot = runs_[session_id];
  if (!slot) slot = std::make_shared<Run>(session_id, directory, *deps_.records, *deps_.events);
  return slot;
}

Outcome<json> SessionLoop::prompt(const std::string& session_id, const json& body) {
  auto request = parse_prompt_request(body);
  if (!request) return std::unexpected(request.error());
  auto session = deps_.records->session(session_id);
  if (!session) return std::unexpected(not_found("Session not found: " + session_id));

  std::optional<ModelRef> ref;
  // Relies on parse_prompt_request() having set model_id whenever provider_id is set.
  if (request->provider_id) ref = ModelRef{*request->provider_id, *request->model_id};
  else ref = deps_.models->default_model();
  if (!ref) return std::unexpected(bad_request("No model is configured. Choose a model for this prompt."));
  if (!deps_.models->model(ref->first, ref->second)) return std::unexpected(model_not_found(ref->first, ref->second));

  IdGenerator& ids = this->ids();
  if (request->message_id) ids.observe(*request->message_id);
  const UserMessage user{.id = request->message_id ? *request->message_id : ids.ascending("msg"),
                         .session_id = session_id,
                         .created = now_ms(),
                         .agent = request->agent.value_or(options_.default_agent),
                         .model = *ref,
                         .variant = request->variant,
                         .tools = request->tools,
                         .system = request->system};
  static const tools::ToolRegistry kNoTools;
  const json info = to_json(user);
  auto parts = intake_parts(*request, session_id, user.id, ids, deps_.tools ? *deps_.tools : kNoTools);

  auto run = run_for(session_id, session->value("directory", ""));
  // Messages hidden by a revert go for good once the conversation moves on from it.
  if (session->contains("revert") && (*session)["revert"].is_object()) {
    // Ids are compared as strings, and the message at the cut goes too. The new prompt's own id is
    // spared, as a client may send one that sorts after the cut. With an empty cut nothing is
    // removed, but the revert mark is still cleared.
    const std::string cut = (*session)["revert"].value("messageID", "");
    for (const auto& m : deps_.records->messages(session_id)) {
      const std::string id = m.info.value("id", "");
      if (!cut.empty() && id >= cut && id != user.id) run->remove_message(id);
    }
    run->update_session([](json& s) { return s.erase("revert") > 0; });
  }
  // Stored before `running` is looked at: a run in progress then finds the message at its next
  // read of the history, and a new run finds it at its first.
  if (auto failed = run->save_prompt(info, parts)) return std::unexpected(storage_failed(*failed));
  json reply = {{"info", info}, {"parts", parts}};
  {
    std::lock_guard lock(mutex_);
    if (request->no_reply || shutting_down_) return reply;
    if (run->running) {
      // The run clears this flag before it reads the history, so a flag still set at its end means
      // a prompt that it may not have seen, and it goes round once more.
      run->pending = true;
      return reply;
    }
    run->running = true;
    run->rearm();
  }
  workers_->start([this, run] { run_session(run); });
  return reply;
}

Outcome<json> SessionLoop::shell(const std::string& session_id, const json& body) {
  if (!body.is_object() || !body.contains("command") || !body["command"].is_string() ||
      body["command"].get<std::string>().empty())
    return std::unexpected(bad_request("'command' must be a non-empty string"));
  const std::string command = body["command"].get<std::string>();
  auto session = deps_.records->session(session_id);
  if (!session) return std::unexpected(not_found("Session not found: " + session_id));
  std::optional<ModelRef> ref;
  // The model is only recorded with the user message here: it is not looked up, and with neither a
  // given nor a default one an empty reference is stored.
  if (body.contains("model") && body["model"].is_object())
    ref = ModelRef{body["model"].value("providerID", ""), body["model"].value("modelID", "")};
  else
    ref = deps_.models->default_model();

  auto run = run_for(session_id, session->value("directory", ""));
  {
    std::lock_guard lock(mutex_);
    if (shutting_down_) return std::unexpected(Failure{503, "UnknownError", "The server is stopping"});
    if (run->running) return std::unexpected(session_busy(session_id));
    // Claimed in the same locked section as the check, so two requests cannot both take the
    // session. From here on each way out has to give it back.
    run->running = true;
    run->rearm();
  }
  IdGenerator& ids = this->ids();
  const UserMessage user{.id = ids.ascending("msg"),
                         .session_id = session_id,
                         .created = now_ms(),
                         .agent = body.contains("agent") && body["agent"].is_string() ? body["agent"].get<std::string>()
                                                                                     : options_.default_agent,
                         .model = ref.value_or(ModelRef{})};
  const json info = to_json(user);
  // Marked synthetic, so prompt_text() does not take the command for the user's words.
  const Part text{ids.ascending("prt"), session_id, user.id, TextPart{.text = command, .synthetic = true}};
  run->clear_write_failure();
  if (auto failed = run->save_prompt(info, {to_json(text)})) {
    release(run);
    return std::unexpected(storage_failed(*failed));
  }

  // No tracker is set, so env.tracker stays null for a shell step.
  StepEnv env{deps_, options_, *run, ids, *session, [this, run](const json& status) { set_status(*run, status); }};
  env.set_status({{"type", "busy"}});
  auto answer = run_shell_step(env, info, command);
  run->update_session([](json& s) {
    s["time"]["updated"] = now_ms();
    return true;
  });
  announce_end(*run, std::nullopt);
  // The same handover as in release(). On a resume `running` stays true between this call and the
  // new worker, so no other request gets the session in the gap.
  bool resume = false;
  {
    std::lock_guard lock(mutex_);
    // A prompt that came in meanwhile gets its run now.
    if (run->pending && !shutting_down_) {
      run->pending = false;
      run->rearm();
      resume = true;
    } else {
      run->running = false;
      idle_.notify_all();
    }
  }
  if (resume) workers_->start([this, run] { run_session(run); });
  json parts = json::array();
  for (auto& p : answer.parts) parts.push_back(std::move(p));
  return json{{"info", answer.info}, {"parts", parts}};
}

bool SessionLoop::abort(const std::string& session_id) {
  std::shared_ptr<Run> run;
  {
    std::lock_guard lock(mutex_);
    auto it = runs_.find(session_id);
    if (it == runs_.end()) return true;
    run = it->second;
    // Cleared along with the stop, or the ending run would take a waiting prompt as a reason to
    // start again. The prompt itself stays stored.
    run->pending = false;
    if (!run->running) return true;
  }
  // Called without mutex_, which is free again by now; the shared pointer keeps the Run alive even
  // if forget() erases it in between.
  run->stop();
  return true;
}

json SessionLoop::status(const std::string& session_id) const {
  std::lock_guard lock(mutex_);
  auto it = runs_.find(session_id);
  return it == runs_.end() ? json{{"type", "idle"}} : it->second->status;
}

json SessionLoop::statuses(const std::string& directory) const {
  std::lock_guard lock(mutex_);
  json out = json::object();
  for (const auto& [id, run] : runs_) {
    // Idle sessions are left out, so a session missing from the result is idle. An empty directory
    // selects the sessions of all directories.
    if (run->status.value("type", "idle") == "idle") continue;
    if (directory.empty() || run->directory == directory) out[id] = run->status;
  }
  return out;
}

void SessionLoop::forget(const std::string& session_id, std::chrono::milliseconds patience) {
  std::shared_ptr<Run> run;
  {
    std::lock_guard lock(mutex_);
    auto it = runs_.find(session_id);
    if (it == runs_.end()) return;
    run = it->second;
    run->pending = false;
    // Out of the table first, so a later request for this id gets a new Run instead of the one
    // being ended.
    runs_.erase(it);
  }
  // Before stop(), so that what the run still tries to save or publish as it ends is discarded for
  // the deleted session.
  run->forget();
  run->stop();
  std::unique_lock lock(mutex_);
  // Waits for `patience` at the longest. A run that takes longer goes on ending by itself, held by
  // its worker's shared pointer.
  idle_.wait_for(lock, patience, [&] { return !run->running; });
}

bool SessionLoop::wait_idle(const std::string& session_id, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  // Looks the session up anew at each wake-up, since forget() may have erased it; an unknown
  // session counts as idle.
  return idle_.wait_for(lock, timeout, [&] {
    auto it = runs_.find(session_id);
    return it == runs_.end() || !it->second->running;
  });
}

void SessionLoop::set_status(Run& run, const json& status) {
  {
    std::lock_guard lock(mutex_);
    run.status = status;
    // exclusive() waits on the status as well as on `running`, so a change of status has to wake
    // the waiters too.
    idle_.notify_all();
  }
  run.publish(events::session_status, {{"sessionID", run.session_id}, {"status", status}});
}

// The order matters: the flush comes before the check for lost writes, and both before the idle
// status, so a client that sees the end can read the records. An error passed in is kept over a
// lost write, and either one replaces the session.idle event with session.error.
void SessionLoop::announce_end(Run& run, std::optional<Failure> error) {
  run.drop_history();
  run.flush();
  // A record of the run that could not be stored ends it as an error, never as a normal end.
  if (!error)
    if (auto lost = run.write_failure()) error = storage_failed(*lost);
  set_status(run, {{"type", "idle"}});
  if (error)
    run.publish(events::session_error, {{"sessionID", run.session_id}, {"error", error_record(*error)}});
  else
    run.publish(events::session_idle, {{"sessionID", run.session_id}});
}

std::shared_ptr<snapshot::Tracker> SessionLoop::tracker_for(const json& session) const {
  const std::string directory = session.value("directory", "");
  // Without snapshots or a directory there is no tracker; finish_turns() then gives no diff.
  if (!deps_.snapshots || directory.empty()) return nullptr;
  return deps_.snapshots->tracker(session.value("projectID", ""), directory);
}

// Only for a caller that holds `running`. With a prompt waiting the flag stays set and passes to
// the new worker; otherwise it is cleared and the waiters are woken. The worker is started once
// mutex_ is free.
void SessionLoop::release(const std::shared_ptr<Run>& run) {
  bool start = false;
  {
    std::lock_guard lock(mutex_);
    if (run->pending && !shutting_down_) {
      run->pending = false;
      run->rearm();
      start = true;
    } else {
      run->running = false;
      idle_.notify_all();
    }
  }
  if (start) workers_->start([this, run] { run_session(run); });
}

Outcome<json> SessionLoop::exclusive(const std::string& session_id, const std::string& directory,
                                     const std::function<Outcome<json>()>& work) {
  auto run = run_for(session_id, directory);
  {
    std::unique_lock lock(mutex_);
    // A run whose status is idle again has announced its end and lets go of the session right
    // after: a client acting on session.idle waits for that instead of being refused.
    idle_.wait_for(lock, std::chrono::seconds(10),
                   [&] { return !run->running || shutting_down_ || run->status.value("type", "") != "idle"; });
    if (run->running || shutting_down_) return std::unexpected(session_busy(session_id));
    run->running = true;
    run->rearm();
  }
  Outcome<json> result = std::unexpected(unknown_error("The operation did not finish"));
  try {
    result = work();
  } catch (...) {
    // Without this an exception from `work` would leave the session busy for good.
    release(run);
    throw;
  }
  release(run);
  return result;
}

StepOutcome SessionLoop::compact(StepEnv& env, const ModelRef& model, bool automatic) {
  Run& run = env.run;
  // Read before the compaction request is saved, so the history to summarise does not contain the
  // request itself, which goes to the step as its user message.
  const History history = run.history();
  run.update_session([](json& s) {
    s["time"]["compacting"] = now_ms();
    return true;
  });
  const UserMessage user{.id = ids().ascending("msg"),
                         .session_id = run.session_id,
                         .created = now_ms(),
                         .agent = "compaction",
                         .model = model};
  const json info = to_json(user);
  const json part = {{"id", ids().ascending("prt")}, {"sessionID", run.session_id}, {"messageID", user.id},
                     {"type", "compaction"}, {"auto", automatic}};
  run.save_message(info);
  run.save_part(part);
  CallHistory calls;
  auto tracker = std::move(env.tracker);  // a summary changes no files
  StepOutcome outcome = run_model_step(env, MessageWithParts{info, {part}}, history, StepKind::Compaction, calls);
  env.tracker = std::move(tracker);
  // Runs after a failed or aborted summary too, or the session would go on showing as compacting.
  // False when there was no mark leaves the record unwritten.
  run.update_session([](json& s) { return s.contains("time") && s["time"].erase("compacting") > 0; });
  if (!outcome.aborted && !outcome.error) run.publish(events::session_compacted, {{"sessionID", run.session_id}});
  return outcome;
}

Outcome<json> SessionLoop::summarize(const std::string& session_id, const json& body) {
  if (!body.is_object() || !body.contains("providerID") || !body["providerID"].is_string() ||
      !body.contains("modelID") || !body["modelID"].is_string())
    return std::unexpected(bad_request("providerID and modelID must be strings"));
  const ModelRef ref{body["providerID"].get<std::string>(), body["modelID"].get<std::string>()};
  if (!deps_.models->model(ref.first, ref.second)) return std::unexpected(model_not_found(ref.first, ref.second));
  // Anything but a boolean true counts as a summary asked for by hand.
  const bool automatic = body.contains("auto") && body["auto"].is_boolean() && body["auto"].get<bool>();
  auto session = deps_.records->session(session_id);
  if (!session) return std::unexpected(not_found("Session not found: " + session_id));
  auto run = run_for(session_id, session->value("directory", ""));
  {
    std::lock_guard lock(mutex_);
    if (run->running || shutting_down_) return std::unexpected(session_busy(session_id));
    run->running = true;
    run->rearm();
  }
  run->clear_write_failure();
  StepEnv env{deps_, options_, *run, ids(), *session, [this, run](const json& status) { set_status(*run, status); }};
  env.set_status({{"type", "busy"}});
  const StepOutcome outcome = compact(env, ref, automatic);
  run->update_session([](json& s) {
    s["time"]["updated"] = now_ms();
    return true;
  });
  // The end is announced before release(), so a prompt that came in during the summary starts its
  // run after the idle event.
  announce_end(*run, outcome.error);
  release(run);
  if (outcome.error) return std::unexpected(*outcome.error);
  if (outcome.aborted) return std::unexpected(message_aborted());
  return json(true);
}

// Stores each turn's file changes in its user message and returns those of the whole session. A
// turn ends where the next begins: with A at s1, B at s2 and the folder now at s3, A gets s1 to s2
// and B gets s2 to s3. `changed` speaks of these turns only, while the result is measured from the
// session's first recorded state. No value means no diff could be made; an empty list is a result.
std::optional<std::vector<snapshot::FileDiff>> SessionLoop::finish_turns(
    StepEnv& env, const std::vector<std::pair<std::string, std::string>>& turns, bool& changed) {
  changed = false;
  if (!env.tracker || turns.empty()) return std::nullopt;
  // The state the last step left behind is used when there is one, which spares another look at
  // the folder.
  const auto now = env.last_state ? env.last_state : env.tracker->track();
  if (!now) return std::nullopt;
  const History history = env.run.history();
  for (size_t i = 0; i < turns.size(); ++i) {
    const std::string& end = i + 1 < turns.size() ? turns[i + 1].second : *now;
    const auto diffs = env.tracker->diff(turns[i].second, end);
    changed |= !diffs.empty();
    for (const auto& m : history) {
      if (m->info.value("id", "") != turns[i].first) continue;
      // A copy, because messages in a History are const and shared. Other fields of an existing
      // summary object are kept.
      json info = m->info;
      if (!info.contains("summary") || !info["summary"].is_object()) info["summary"] = json::object();
      info["summary"]["diffs"] = snapshot::to_json(diffs);
      env.run.save_message(info);
    }
  }
  const auto first = first_state(history);
  if (!first) return std::vector<snapshot::FileDiff>{};
  return env.tracker->diff(*first, *now);
}

void SessionLoop::run_session(const std::shared_ptr<Run>& run) {
  // Read once for the whole worker, so later changes to the record do not show in it. A session
  // deleted by now becomes an empty object.
  auto session = deps_.records->session(run->session_id).value_or(json::object());
  StepEnv env{deps_, options_, *run, ids(), session, [this, run](const json& status) { set_status(*run, status); }};
  env.tracker = tracker_for(session);

  // One round of the outer loop is one run from busy to idle; one round of the inner loop is one
  // model step or one compaction.
  for (;;) {
    run->clear_write_failure();
    env.set_status({{"type", "busy"}});
    env.last_state.reset();
    std::optional<Failure> error;
    CallHistory calls;
    int steps = 0;
    std::vector<std::pair<std::string, std::string>> turns;  // user message, state before its first step
    for (;;) {
      {
        std::lock_guard lock(mutex_);
        // Must come before the history is read: a prompt stored earlier is in that read, and one
        // stored later sets the flag again. The other way round, a prompt landing between the two
        // would lose its flag.
        run->pending = false;
      }
      if (run->aborted) break;
      // Held for the whole step: the pointers below point into it.
      const History history = run->history();
      const MessageWithParts* user = nullptr;
      const MessageWithParts* answer = nullptr;
      const MessageWithParts* last_answer = nullptr;
      size_t users = 0;
      // Finds the newest user message and the last assistant message with that parent. Each user
      // message resets `answer`, so an older turn's reply is not taken for this one's;
      // `last_answer` is kept across turns for the overflow check.
      for (const auto& m : history) {
        const auto role = m->info.value("role", "");
        if (role == "user") {
          user = m.get();
          answer = nullptr;
          ++users;
        } else if (role == "assistant") {
          last_answer = m.get();
          if (user && m->info.value("parentID", "") == user->info.value("id", "")) answer = m.get();
        }
      }
      if (!user) break;
      // A finish of "tool-calls" without an error means the model still has to see the tool
      // results, so another step follows. Any other finish, such as "stop" or "length", or a
      // recorded error ends the turn.
      if (answer && (answer->info.value("finish", "") != "tool-calls" || answer->info.contains("error"))) break;
      // A title is asked for once, at the first unanswered message of a session without a parent.
      // start_title() checks the stored title again before it writes.
      if (steps == 0 && users == 1 && !answer && options_.titles && session.value("parentID", json()).is_null() &&
          is_default_title(session))
        start_title(run, *user);
      // Reached when even the final step left the turn open. Compactions do not count, as they go
      // round the loop before `steps` is raised.
      if (steps >= options_.max_steps) break;

      // The last step filled the model's context: summarise first, then go on from the summary.
      if (last_answer && !last_answer->info.value("summary", false) && !is_compaction(*user)) {
        const ModelRef last_model{last_answer->info.value("providerID", ""), last_answer->info.value("modelID", "")};
        const auto model = deps_.models->model(last_model.first, last_model.second);
        if (model && overflows(last_answer->info, *model)) {
          const StepOutcome compacted = compact(env, last_model, true);
          if (compacted.aborted) break;
          if (compacted.error) {
            error = compacted.error;
            break;
          }
          // The request being answered comes after the summary again, or a note to go on.
          json info = user->info;
          // A new id puts the repeated request after the summary in id order. Its old summary,
          // which may hold file diffs of the earlier turn, is left behind.
          info["id"] = ids().ascending("msg");
          info["time"] = {{"created", now_ms()}};
          info.erase("summary");
          // With no answer yet the request's text parts are repeated; with steps already taken the
          // work is under way and only the note to go on is added.
          std::vector<json> parts;
          for (const auto& p : user->parts)
            if (!answer && p.value("type", "") == "text") parts.push_back(p);
          if (parts.empty())
            parts.push_back({{"type", "text"}, {"text", "Continue if you have next steps."}, {"synthetic", true}});
          run->save_message(info);
          for (auto& p : parts) {
            p["id"] = ids().ascending("prt");
            p["messageID"] = info["id"];
            run->save_part(p);
          }
          // Back to the top for a fresh read, as `history` and the pointers into it lack the
          // summary and the new request.
          continue;
        }
      }

      ++steps;
      env.session = session;
      // With a limit of 3, steps 1 and 2 are normal and the third is final, which gives the model
      // a last chance to answer without tools.
      StepOutcome outcome =
          run_model_step(env, *user, history, steps == options_.max_steps ? StepKind::Final : StepKind::Normal, calls);
      const std::string user_id = user->info.value("id", "");
      // Only the first state seen for a user message is kept, so the turn's diff spans all its
      // steps. It is noted before the checks below, so an aborted or failed step still has its
      // changes recorded.
      if (outcome.before && (turns.empty() || turns.back().first != user_id)) turns.emplace_back(user_id, *outcome.before);
      if (outcome.aborted) break;
      if (outcome.error) {
        error = outcome.error;
        break;
      }
      if (outcome.stop) break;
    }

    // The turn's changed files are stored and announced before idle, also for a stopped run: a
    // client that saw the run end finds every record of it. A deleted session needs none.
    bool files_changed = false;
    const auto session_diff = run->forgotten() ? std::nullopt : finish_turns(env, turns, files_changed);
    run->update_session([&](json& s) {
      s["time"]["updated"] = now_ms();
      // Without a session diff the stored summary stays as it was, and only the time changes.
      if (session_diff) s["summary"] = snapshot::summary_of(*session_diff);
      return true;
    });
    if (session_diff && files_changed) run->save_diff(snapshot::to_json(*session_diff));
    announce_end(*run, error);
    // Held from the check to the return or the next round: a prompt either sees `running` and sets
    // `pending` in time for the check, or finds the session free and starts a worker itself.
    std::lock_guard lock(mutex_);
    if (run->pending && !shutting_down_) {
      // A prompt came in while this run was ending: answer it.
      run->pending = false;
      run->rearm();
      continue;
    }
    run->running = false;
    idle_.notify_all();
    return;
  }
}

// The title is made on a worker of its own, so the first answer does not wait for it. The text is
// copied for that worker, since `user` belongs to a history the caller lets go of.
void SessionLoop::start_title(const std::shared_ptr<Run>& run, const MessageWithParts& user) {
  const std::string text = prompt_text(user);
  if (text.empty()) return;
  const json umodel = user.info.value("model", json::object());
  ModelRef ref{umodel.value("providerID", ""), umodel.value("modelID", "")};
  // The small model is preferred when there is one, else the prompt's own is used. If the lookup
  // finds neither, the worker goes straight to the fallback title.
  if (auto small = deps_.models->small_model()) ref = *small;
  auto model = deps_.models->model(ref.first, ref.second);
  auto token = std::make_shared<CancelToken>();
  std::lock_guard lock(mutex_);
  // Check, registration and start happen under one lock, so the destructor either prevents the
  // request or finds its token to cancel.
  if (shutting_down_) return;
  std::erase_if(title_requests_, [](const std::weak_ptr<CancelToken>& t) { return t.expired(); });
  // Kept as a weak pointer: the worker owns the token, and entries of finished requests expire and
  // are swept out at the next title.
  title_requests_.push_back(token);
  workers_->start([this, run, text, model, token] {
    std::string title;
    if (model) {
      json body = {{"model", model->model_id},
                   {"messages", json::array({{{"role", "system"}, {"content", std::string(kTitleSystemPrompt)}},
                                             {{"role", "user"}, {"content", text.substr(0, 4000)}}})},
                   {"stream", true},
                   {"max_tokens", 1024}};
      // Only text deltas go into the title; other kinds, such as those split off by the model's
      // think tags, are passed over. The assembler can hold text back until the end, so finish()
      // is read as well.
      StreamAssembler assembler(model->think_tags);
      std::string reply;
      StreamCallbacks callbacks{.on_deltas = [&](const std::vector<StreamDelta>& ds) {
        for (const auto& d : ds)
          if (d.kind == StreamDelta::Kind::Text) reply += d.text;
      }};
      Endpoint endpoint = model->endpoint;
      endpoint.stall_timeout = options_.stall_timeout;
      // A failed request leaves the title empty, and the fallback made from the prompt text takes
      // its place.
      if (stream_chat_completion(endpoint, body, assembler, callbacks, *token)) {
        for (const auto& d : assembler.finish())
          if (d.kind == StreamDelta::Kind::Text) reply += d.text;
        title = clean_title(reply);
      }
    }
    if (token->cancelled()) return;  // shutting down
    if (title.empty()) title = fallback_title(text);
    if (title.empty()) return;
    run->update_session([&](json& s) {
      if (!is_default_title(s)) return false;  // renamed meanwhile
      s["title"] = title;
      return true;
    });
  });
}

}  // namespace agentry::llm
