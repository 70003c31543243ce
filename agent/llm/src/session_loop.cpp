#include "agentry/llm/session_loop.h"

#include "agentry/llm/title.h"
#include "run_state.h"
#include "workers.h"

namespace agentry::llm {
using nlohmann::json;

namespace {

bool is_default_title(const json& session) {
  const auto title = session.value("title", "");
  return title.empty() || title.starts_with("New session - ") || title.starts_with("Child session - ");
}

std::string prompt_text(const MessageWithParts& user) {
  std::string text;
  for (const auto& p : user.parts)
    if (p.value("type", "") == "text" && !p.value("synthetic", false) && !p.value("ignored", false)) {
      if (!text.empty()) text += "\n";
      text += p.value("text", "");
    }
  return text;
}

}  // namespace

SessionLoop::SessionLoop(LoopDeps deps, LoopOptions options)
    : deps_(std::move(deps)), options_(std::move(options)), workers_(std::make_unique<Workers>()) {}

SessionLoop::~SessionLoop() {
  std::vector<std::shared_ptr<Run>> runs;
  {
    std::lock_guard lock(mutex_);
    shutting_down_ = true;
    for (auto& request : title_requests_)
      if (auto token = request.lock()) token->cancel();
    for (auto& [id, run] : runs_) runs.push_back(run);
  }
  for (auto& run : runs) run->stop();
  workers_->join_all();
}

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
  run->save_prompt(info, parts);
  json reply = {{"info", info}, {"parts", parts}};
  {
    std::lock_guard lock(mutex_);
    if (request->no_reply || shutting_down_) return reply;
    if (run->running) {
      run->pending = true;
      return reply;
    }
    run->running = true;
    run->aborted = false;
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
  if (body.contains("model") && body["model"].is_object())
    ref = ModelRef{body["model"].value("providerID", ""), body["model"].value("modelID", "")};
  else
    ref = deps_.models->default_model();

  auto run = run_for(session_id, session->value("directory", ""));
  {
    std::lock_guard lock(mutex_);
    if (shutting_down_) return std::unexpected(Failure{503, "UnknownError", "The server is stopping"});
    if (run->running) return std::unexpected(Failure{409, "BusyError", "Session is busy: " + session_id});
    run->running = true;
    run->aborted = false;
  }
  IdGenerator& ids = this->ids();
  const UserMessage user{.id = ids.ascending("msg"),
                         .session_id = session_id,
                         .created = now_ms(),
                         .agent = body.contains("agent") && body["agent"].is_string() ? body["agent"].get<std::string>()
                                                                                     : options_.default_agent,
                         .model = ref.value_or(ModelRef{})};
  const json info = to_json(user);
  const Part text{ids.ascending("prt"), session_id, user.id, TextPart{.text = command, .synthetic = true}};
  run->save_prompt(info, {to_json(text)});

  StepEnv env{deps_, options_, *run, ids, *session, [this, run](const json& status) { set_status(*run, status); }};
  env.set_status({{"type", "busy"}});
  auto answer = run_shell_step(env, info, command);
  run->update_session([](json& s) {
    s["time"]["updated"] = now_ms();
    return true;
  });
  env.set_status({{"type", "idle"}});
  run->publish("session.idle", {{"sessionID", run->session_id}});
  bool resume = false;
  {
    std::lock_guard lock(mutex_);
    // A prompt that came in meanwhile gets its run now.
    if (run->pending && !shutting_down_) {
      run->pending = false;
      run->aborted = false;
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
    run->pending = false;
    if (!run->running) return true;
  }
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
    runs_.erase(it);
  }
  run->forget();
  run->stop();
  std::unique_lock lock(mutex_);
  idle_.wait_for(lock, patience, [&] { return !run->running; });
}

bool SessionLoop::wait_idle(const std::string& session_id, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return idle_.wait_for(lock, timeout, [&] {
    auto it = runs_.find(session_id);
    return it == runs_.end() || !it->second->running;
  });
}

void SessionLoop::set_status(Run& run, const json& status) {
  {
    std::lock_guard lock(mutex_);
    run.status = status;
  }
  run.publish("session.status", {{"sessionID", run.session_id}, {"status", status}});
}

void SessionLoop::run_session(const std::shared_ptr<Run>& run) {
  auto session = deps_.records->session(run->session_id).value_or(json::object());
  StepEnv env{deps_, options_, *run, ids(), session, [this, run](const json& status) { set_status(*run, status); }};

  for (;;) {
    env.set_status({{"type", "busy"}});
    std::optional<Failure> error;
    CallHistory calls;
    int steps = 0;
    for (;;) {
      {
        std::lock_guard lock(mutex_);
        run->pending = false;
      }
      if (run->aborted) break;
      const auto history = deps_.records->messages(run->session_id);
      const MessageWithParts* user = nullptr;
      const MessageWithParts* answer = nullptr;
      size_t users = 0;
      for (const auto& m : history) {
        const auto role = m.info.value("role", "");
        if (role == "user") {
          user = &m;
          answer = nullptr;
          ++users;
        } else if (role == "assistant" && user && m.info.value("parentID", "") == user->info.value("id", "")) {
          answer = &m;
        }
      }
      if (!user) break;
      if (answer && (answer->info.value("finish", "") != "tool-calls" || answer->info.contains("error"))) break;
      if (steps == 0 && users == 1 && !answer && options_.titles && session.value("parentID", json()).is_null() &&
          is_default_title(session))
        start_title(run, *user);
      if (steps >= options_.max_steps) break;
      ++steps;
      env.session = session;
      StepOutcome outcome = run_model_step(env, *user, history, steps == options_.max_steps, calls);
      if (outcome.aborted) break;
      if (outcome.error) {
        error = outcome.error;
        break;
      }
      if (outcome.stop) break;
    }

    run->update_session([](json& s) {
      s["time"]["updated"] = now_ms();
      return true;
    });
    env.set_status({{"type", "idle"}});
    if (error)
      run->publish("session.error", {{"sessionID", run->session_id}, {"error", error_record(*error)}});
    else
      run->publish("session.idle", {{"sessionID", run->session_id}});
    std::lock_guard lock(mutex_);
    if (run->pending && !shutting_down_) {
      // A prompt came in while this run was ending: answer it.
      run->pending = false;
      run->aborted = false;
      continue;
    }
    run->running = false;
    idle_.notify_all();
    return;
  }
}

void SessionLoop::start_title(const std::shared_ptr<Run>& run, const MessageWithParts& user) {
  const std::string text = prompt_text(user);
  if (text.empty()) return;
  const json umodel = user.info.value("model", json::object());
  ModelRef ref{umodel.value("providerID", ""), umodel.value("modelID", "")};
  if (auto small = deps_.models->small_model()) ref = *small;
  auto model = deps_.models->model(ref.first, ref.second);
  auto token = std::make_shared<CancelToken>();
  std::lock_guard lock(mutex_);
  if (shutting_down_) return;
  std::erase_if(title_requests_, [](const std::weak_ptr<CancelToken>& t) { return t.expired(); });
  title_requests_.push_back(token);
  workers_->start([this, run, text, model, token] {
    std::string title;
    if (model) {
      json body = {{"model", model->model_id},
                   {"messages", json::array({{{"role", "system"}, {"content", std::string(kTitleSystemPrompt)}},
                                             {{"role", "user"}, {"content", text.substr(0, 4000)}}})},
                   {"stream", true},
                   {"max_tokens", 1024}};
      StreamAssembler assembler(model->think_tags);
      std::string reply;
      StreamCallbacks callbacks{.on_deltas = [&](const std::vector<StreamDelta>& ds) {
        for (const auto& d : ds)
          if (d.kind == StreamDelta::Kind::Text) reply += d.text;
      }};
      Endpoint endpoint = model->endpoint;
      endpoint.stall_timeout = options_.stall_timeout;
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
