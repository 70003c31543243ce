#include "agentry/llm/session_loop.h"

#include "agentry/llm/ids.h"
#include "agentry/llm/title.h"
#include "run_state.h"

namespace agentry::llm {
using nlohmann::json;

std::string StepEnv::new_id(const std::string& prefix) const {
  return deps.new_id ? deps.new_id(prefix) : ascending_id(prefix);
}

void StepEnv::save_message(const json& info) const {
  std::lock_guard lock(run.publish_mutex);
  deps.records->save_message(info);
  deps.events->publish(run.directory, "message.updated", {{"info", info}});
}

void StepEnv::save_part(const json& part) const {
  std::lock_guard lock(run.publish_mutex);
  deps.records->save_part(part);
  deps.events->publish(run.directory, "message.part.updated", {{"part", part}});
}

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

// Reads, changes, stores and announces the session record as one step.
void update_session(LoopDeps& deps, SessionLoop::Run& run, const std::function<bool(json&)>& change) {
  std::lock_guard lock(run.publish_mutex);
  auto session = deps.records->session(run.session_id);
  if (!session) return;  // deleted meanwhile
  if (!change(*session)) return;
  deps.records->save_session(*session);
  deps.events->publish(run.directory, "session.updated", {{"info", *session}});
}

}  // namespace

SessionLoop::SessionLoop(LoopDeps deps, LoopOptions options) : deps_(std::move(deps)), options_(std::move(options)) {}

SessionLoop::~SessionLoop() {
  shutting_down_ = true;
  {
    std::lock_guard lock(mutex_);
    for (auto& job : title_jobs_) job.cancel->cancel();
  }
  std::vector<std::shared_ptr<Run>> runs;
  {
    std::lock_guard lock(mutex_);
    for (auto& [id, run] : runs_) runs.push_back(run);
  }
  for (auto& run : runs) abort(run->session_id);
  for (auto& run : runs)
    if (run->thread.joinable()) run->thread.join();
  for (auto& job : title_jobs_)
    if (job.thread.joinable()) job.thread.join();
}

std::shared_ptr<SessionLoop::Run> SessionLoop::run_for(const std::string& session_id) {
  std::lock_guard lock(mutex_);
  auto& slot = runs_[session_id];
  if (!slot) {
    slot = std::make_shared<Run>();
    slot->session_id = session_id;
  }
  return slot;
}

std::expected<json, ApiError> SessionLoop::prompt(const std::string& session_id, const json& body) {
  auto request = parse_prompt_request(body);
  if (!request) return std::unexpected(request.error());
  auto session = deps_.records->session(session_id);
  if (!session) return std::unexpected(not_found("Session not found: " + session_id));

  std::optional<ModelRef> ref;
  if (request->provider_id) ref = ModelRef{*request->provider_id, *request->model_id};
  else ref = deps_.models->default_model();
  if (!ref) return std::unexpected(bad_request("No model is configured. Choose a model for this prompt."));
  if (!deps_.models->model(ref->first, ref->second)) {
    return std::unexpected(ApiError{400, {{"name", "ProviderModelNotFoundError"},
                                          {"data", {{"providerID", ref->first}, {"modelID", ref->second},
                                                    {"message", "Model not found: " + ref->first + "/" + ref->second}}}}});
  }

  const NewId new_id = [this](const std::string& prefix) { return deps_.new_id ? deps_.new_id(prefix) : ascending_id(prefix); };
  const auto observe = [this](const std::string& id) {
    if (deps_.observe_id) deps_.observe_id(id);
    else observe_id(id);
  };
  if (request->message_id) observe(*request->message_id);
  const std::string message_id = request->message_id ? *request->message_id : new_id("msg");
  json info = {{"id", message_id},
               {"sessionID", session_id},
               {"role", "user"},
               {"time", {{"created", now_ms()}}},
               {"agent", request->agent.value_or(options_.default_agent)},
               {"model", {{"providerID", ref->first}, {"modelID", ref->second}}}};
  if (request->variant) info["variant"] = *request->variant;
  if (request->tools) info["tools"] = *request->tools;
  if (request->system) info["system"] = *request->system;
  static const tools::ToolRegistry kNoTools;
  auto parts = intake_parts(*request, session_id, message_id, new_id, observe, deps_.tools ? *deps_.tools : kNoTools);

  auto run = run_for(session_id);
  {
    std::lock_guard lock(run->publish_mutex);
    run->directory = session->value("directory", "");
    deps_.records->save_message(info);
    deps_.events->publish(run->directory, "message.updated", {{"info", info}});
    for (const auto& part : parts) {
      deps_.records->save_part(part);
      deps_.events->publish(run->directory, "message.part.updated", {{"part", part}});
    }
    update_session(deps_, *run, [](json& s) {
      s["time"]["updated"] = now_ms();
      return true;
    });
  }
  json reply = {{"info", info}, {"parts", parts}};
  if (request->no_reply || shutting_down_) return reply;
  {
    std::lock_guard lock(mutex_);
    if (run->running) {
      run->pending = true;
      return reply;
    }
    run->running = true;
  }
  start_runner(run);
  return reply;
}

void SessionLoop::start_runner(const std::shared_ptr<Run>& run) {
  // The previous runner of this session has finished its work; let it publish its last events.
  if (run->thread.joinable()) run->thread.join();
  run->aborted = false;
  run->thread = std::thread([this, run] { run_session(run); });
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
  {
    std::lock_guard lock(run->cancel_mutex);
    run->aborted = true;
    if (run->cancel) run->cancel->cancel();
  }
  run->wake.notify_all();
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
    std::lock_guard publish(run->publish_mutex);
    if (directory.empty() || run->directory == directory) out[id] = run->status;
  }
  return out;
}

void SessionLoop::forget(const std::string& session_id) {
  abort(session_id);
  std::shared_ptr<Run> run;
  {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [&] {
      auto it = runs_.find(session_id);
      return it == runs_.end() || !it->second->running;
    });
    auto it = runs_.find(session_id);
    if (it == runs_.end()) return;
    run = it->second;
    runs_.erase(it);
  }
  if (run->thread.joinable()) run->thread.join();
}

bool SessionLoop::wait_idle(const std::string& session_id, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return idle_.wait_for(lock, timeout, [&] {
    auto it = runs_.find(session_id);
    return it == runs_.end() || !it->second->running;
  });
}

void SessionLoop::run_session(const std::shared_ptr<Run>& run) {
  auto session = deps_.records->session(run->session_id).value_or(json::object());
  StepEnv env{deps_, options_, *run, session, {}};
  env.set_status = [this, run](const json& status) {
    {
      std::lock_guard lock(mutex_);
      run->status = status;
    }
    std::lock_guard lock(run->publish_mutex);
    deps_.events->publish(run->directory, "session.status", {{"sessionID", run->session_id}, {"status", status}});
  };

  for (;;) {
    env.set_status({{"type", "busy"}});
    std::optional<json> error;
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

    update_session(deps_, *run, [](json& s) {
      s["time"]["updated"] = now_ms();
      return true;
    });
    env.set_status({{"type", "idle"}});
    {
      std::lock_guard lock(run->publish_mutex);
      if (error)
        deps_.events->publish(run->directory, "session.error", {{"sessionID", run->session_id}, {"error", *error}});
      else
        deps_.events->publish(run->directory, "session.idle", {{"sessionID", run->session_id}});
    }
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
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::lock_guard lock(mutex_);
  if (shutting_down_) return;
  // Finished jobs keep their thread until joined.
  std::erase_if(title_jobs_, [](TitleJob& job) {
    if (!job.done->load()) return false;
    job.thread.join();
    return true;
  });
  TitleJob& job = title_jobs_.emplace_back(TitleJob{{}, token, done});
  job.thread = std::thread([this, run, text, model, token, done] {
    struct MarkDone {
      std::atomic<bool>& flag;
      ~MarkDone() { flag = true; }
    } mark{*done};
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
    if (shutting_down_) return;
    if (title.empty()) title = fallback_title(text);
    if (title.empty()) return;
    update_session(deps_, *run, [&](json& s) {
      if (!is_default_title(s)) return false;  // renamed meanwhile
      s["title"] = title;
      return true;
    });
  });
}

}  // namespace agentry::llm
