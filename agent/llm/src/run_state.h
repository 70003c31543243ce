#pragma once

// Internal state shared by the session loop and the step runner.

#include <atomic>
#include <condition_variable>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

#include "agentry/llm/records.h"
#include "agentry/llm/session_loop.h"
#include "core/clock.h"
#include "core/event_limits.h"
#include "run_history.h"

namespace agentry::llm {

// One tool call on a thread of its own. The run waits for its result or for abort, whichever
// comes first; a call that never returns is left behind and what it does later is dropped.
struct ToolCallState {
  std::mutex mutex;
  std::condition_variable changed;
  std::atomic<bool> aborted{false};  // what the tool sees as `ctx.aborted`
  std::stop_source stopping;          // and as `ctx.stop`
  std::atomic<bool> stop_run{false};  // the tool asked to end the run after this step
  bool done = false;
  std::optional<std::expected<tools::ToolResult, std::string>> result;
  std::vector<nlohmann::json> metadata;  // interim updates the run has not published yet
  uint64_t queued = 0, published = 0;    // interim updates handed in / announced
  bool abandoned = false;                // the run no longer publishes updates

  void abort() {
    {
      std::lock_guard lock(mutex);
      aborted = true;
    }
    stopping.request_stop();
    changed.notify_all();
  }
};

struct SessionLoop::Run {
  Run(std::string id, std::string dir, SessionRecords& records, EventPublisher& events)
      : session_id(std::move(id)), directory(std::move(dir)), records_(records), events_(events),
        history_(records, session_id) {}

  const std::string session_id;
  const std::string directory;

  // Guarded by the loop's mutex.
  bool running = false;
  bool pending = false;  // a prompt arrived while running
  nlohmann::json status = {{"type", "idle"}};

  // Stopping: the flag, the stream in flight, the tool call in flight, and retry waits.
  std::atomic<bool> aborted{false};
  std::mutex cancel_mutex;
  std::stop_source stopping;  // requested with `aborted`; a fresh one for each run
  CancelToken* cancel = nullptr;
  std::shared_ptr<ToolCallState> call;
  std::condition_variable wake;

  void stop() {
    {
      std::lock_guard lock(cancel_mutex);
      aborted = true;
      stopping.request_stop();
      if (cancel) cancel->cancel();
      if (call) call->abort();
    }
    wake.notify_all();
  }

  // A run starts (again): not stopped.
  void rearm() {
    std::lock_guard lock(cancel_mutex);
    aborted = false;
    if (stopping.stop_requested()) stopping = std::stop_source();
  }

  // Wakes a wait for the user when the run stops.
  std::stop_token stop_token() {
    std::lock_guard lock(cancel_mutex);
    return stopping.get_token();
  }

  // Waits unless aborted first; false when aborted.
  bool wait(std::chrono::milliseconds d) {
    std::unique_lock lock(cancel_mutex);
    return !wake.wait_for(lock, d, [this] { return aborted.load(); });
  }

  // The session's writes and events, one at a time and in causal order. Once the session is
  // forgotten (deleted) nothing more is written or announced.
  void save_message(const nlohmann::json& info) {
    std::lock_guard lock(publish_mutex_);
    if (forgotten_) return;
    put_message(info);
  }
  void save_part(nlohmann::json part) {
    std::lock_guard lock(publish_mutex_);
    if (forgotten_) return;
    const nlohmann::json event = part_event(part);
    store_part(std::move(part));
    events_.publish(directory, events::message_part_updated, event);
  }
  // Stores the whole part but announces only the text added since `offset` (UTF-16 units):
  // the event's part carries no `text`, `delta` holds the new text.
  // A delta over the stream's limit goes out in pieces.
  void save_part_delta(nlohmann::json part, const std::string& delta, size_t offset) {
    std::lock_guard lock(publish_mutex_);
    if (forgotten_) return;
    // The record without its text, made without copying the text.
    nlohmann::json announced = nlohmann::json::object();
    for (auto it = part.cbegin(); it != part.cend(); ++it)
      if (it.key() != "text") announced.emplace(it.key(), *it);
    store_part(std::move(part));
    for (auto& [piece, at] : split_delta(delta, offset))
      events_.publish(directory, events::message_part_updated,
                      {{"part", announced}, {"delta", std::move(piece)}, {"offset", at}});
  }
  // The session's messages as they are now. The run keeps them between steps and reads the
  // session again only when something other than the run changed it.
  History history() {
    std::lock_guard lock(publish_mutex_);
    return history_.read();
  }
  // At the end of a run: the next one reads the session afresh.
  void drop_history() {
    std::lock_guard lock(publish_mutex_);
    history_.drop();
  }
  // A user message with all its parts, stored together (or not at all: the cause is returned
  // and nothing announced), then the session's `time.updated`.
  std::optional<std::string> save_prompt(const nlohmann::json& info, const std::vector<nlohmann::json>& parts) {
    std::lock_guard lock(publish_mutex_);
    if (forgotten_) return std::nullopt;
    const auto mark = history_.before_write();
    if (auto failed = records_.save_prompt(info, parts)) {
      history_.drop();
      return failed;
    }
    history_.stored_prompt(mark, info, parts);
    events_.publish(directory, events::message_updated, {{"info", info}});
    for (const auto& part : parts) events_.publish(directory, events::message_part_updated, part_event(part));
    change_session([](nlohmann::json& s) {
      s["time"]["updated"] = now_ms();
      return true;
    });
    return std::nullopt;
  }
  // A write of this session's records that failed since the run started, with its cause.
  std::optional<std::string> write_failure() { return records_.write_failure(session_id); }
  void clear_write_failure() {
    std::lock_guard lock(publish_mutex_);
    // The copy of the session may hold records that were lost; without the failure nothing
    // would tell.
    if (records_.write_failure(session_id)) history_.drop();
    records_.clear_write_failure(session_id);
    announced_.clear();
  }
  // After a write failed: the page gets the message's parts as they are stored, and loses the
  // ones announced but never stored, so nothing it shows claims to be kept that was not.
  void show_stored(const std::string& message_id) {
    std::lock_guard lock(publish_mutex_);
    if (forgotten_) return;
    history_.drop();
    std::set<std::string> gone = announced_[message_id];
    for (const auto& m : records_.messages(session_id)) {
      if (m.info.value("id", "") != message_id) continue;
      for (const auto& part : m.parts) {
        gone.erase(part.value("id", ""));
        events_.publish(directory, events::message_part_updated, part_event(part));
      }
    }
    for (const auto& id : gone)
      events_.publish(directory, events::message_part_removed,
                      {{"sessionID", session_id}, {"messageID", message_id}, {"partID", id}});
  }
  // Reads, changes, stores and announces the session record as one step; `change` returns
  // false to leave it as it is.
  void update_session(const std::function<bool(nlohmann::json&)>& change) {
    std::lock_guard lock(publish_mutex_);
    if (forgotten_) return;
    change_session(change);
  }
  void remove_message(const std::string& message_id) {
    std::lock_guard lock(publish_mutex_);
    if (forgotten_) return;
    const auto mark = history_.before_write();
    records_.remove_message(session_id, message_id);
    history_.removed_message(mark, message_id);
    events_.publish(directory, events::message_removed, {{"sessionID", session_id}, {"messageID", message_id}});
  }
  void save_diff(const nlohmann::json& diff) {
    std::lock_guard lock(publish_mutex_);
    if (forgotten_) return;
    records_.save_diff(session_id, diff);
    events_.publish(directory, events::session_diff, {{"sessionID", session_id}, {"diff", diff}});
  }
  void publish(EventType type, const nlohmann::json& properties) {
    std::lock_guard lock(publish_mutex_);
    if (forgotten_) return;
    events_.publish(directory, type, properties);
  }
  // Everything saved so far is made durable before the events that follow.
  void flush() { records_.flush(); }
  void forget() {
    std::lock_guard lock(publish_mutex_);
    forgotten_ = true;
  }
  bool forgotten() {
    std::lock_guard lock(publish_mutex_);
    return forgotten_;
  }

 private:
  void put_message(const nlohmann::json& info) {
    const auto mark = history_.before_write();
    records_.save_message(info);
    history_.stored_message(mark, info);
    events_.publish(directory, events::message_updated, {{"info", info}});
  }
  // Stores the part, and hands it to the kept history.
  void store_part(nlohmann::json part) {
    note_announced(part);
    const auto mark = history_.before_write();
    if (!history_.kept()) return records_.save_part(std::move(part));
    records_.save_part(part);
    history_.stored_part(mark, std::move(part));
  }
  void note_announced(const nlohmann::json& part) {
    announced_[part.value("messageID", "")].insert(part.value("id", ""));
  }
  void change_session(const std::function<bool(nlohmann::json&)>& change) {
    // Deleted meanwhile, or unchanged: nothing to store or announce.
    records_.change_session(session_id, change, [this](const nlohmann::json& session) {
      events_.publish(directory, events::session_updated, {{"info", session}});
    });
  }

  SessionRecords& records_;
  EventPublisher& events_;
  std::mutex publish_mutex_;
  bool forgotten_ = false;
  std::map<std::string, std::set<std::string>> announced_;  // part ids by message, this run
  RunHistory history_;
};

// Everything one step needs.
struct StepEnv {
  LoopDeps& deps;
  const LoopOptions& options;
  SessionLoop::Run& run;
  IdGenerator& ids;
  nlohmann::json session;
  std::function<void(const nlohmann::json& status)> set_status;
  std::shared_ptr<snapshot::Tracker> tracker;  // none: no step states
  // The state the last step ended at, taken over by the step that follows at once.
  std::optional<std::string> last_state;

  std::string new_id(const char* prefix) const { return ids.ascending(prefix); }
  void save(const AssistantMessage& message) const { run.save_message(to_json(message)); }
  void save(const Part& part) const { run.save_part(to_json(part)); }
};

struct StepOutcome {
  std::string finish;  // "stop", "tool-calls", "length", …
  bool aborted = false;
  bool stop = false;   // a refused call ends the run after this step
  std::optional<Failure> error;  // of a failed step
  std::optional<std::string> before;  // the folder's state when the step started
};

enum class StepKind { Normal, Final, Compaction };

// Calls of the current run, to notice the same call made over and over.
using CallHistory = std::vector<std::string>;

// The assistant message of a shell command: one bash tool part, running then ended.
MessageWithParts run_shell_step(StepEnv& env, const nlohmann::json& user, const std::string& command);

// A final step is offered no tools; a compaction step writes the summary of `history`.
StepOutcome run_model_step(StepEnv& env, const MessageWithParts& user, const History& history,
                           StepKind kind, CallHistory& calls);

}  // namespace agentry::llm
