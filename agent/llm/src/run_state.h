#pragma once

// Internal state shared by the session loop and the step runner.

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "agentry/llm/session_loop.h"

namespace agentry::llm {

struct SessionLoop::Run {
  std::string session_id;
  std::string directory;

  // Keeps this session's events in causal order and guards read-modify-write of its record.
  std::recursive_mutex publish_mutex;

  // Guarded by the loop's mutex.
  bool running = false;
  bool pending = false;  // a prompt arrived while running
  std::thread thread;
  nlohmann::json status = {{"type", "idle"}};

  std::atomic<bool> aborted{false};
  std::mutex cancel_mutex;
  CancelToken* cancel = nullptr;  // the stream in flight
  std::condition_variable wake;   // ends a retry wait early

  // Waits unless aborted first; false when aborted.
  bool wait(std::chrono::milliseconds d) {
    std::unique_lock lock(cancel_mutex);
    return !wake.wait_for(lock, d, [this] { return aborted.load(); });
  }
};

// Everything one step needs.
struct StepEnv {
  LoopDeps& deps;
  const LoopOptions& options;
  SessionLoop::Run& run;
  nlohmann::json session;
  std::function<void(const nlohmann::json& status)> set_status;

  std::string new_id(const std::string& prefix) const;
  void save_message(const nlohmann::json& info) const;
  void save_part(const nlohmann::json& part) const;
};

struct StepOutcome {
  std::string finish;  // "stop", "tool-calls", "length", …
  bool aborted = false;
  bool stop = false;   // a refused call ends the run after this step
  std::optional<nlohmann::json> error;  // named error of a failed step
};

// Calls of the current run, to notice the same call made over and over.
using CallHistory = std::vector<std::string>;

StepOutcome run_model_step(StepEnv& env, const MessageWithParts& user, const std::vector<MessageWithParts>& history,
                           bool final_step, CallHistory& calls);

}  // namespace agentry::llm
