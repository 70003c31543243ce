#pragma once

// The one readiness outcome of a run: sent once by the start-up task, awaited by any number of
// waiters at any time, each getting its own copy.

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "server_ready_data.h"

namespace zentil {

using ServerReadyOutcome = std::expected<ServerReadyData, std::string>;
// Nothing when the start-up task ended without sending.
using ServerReadyResult = std::optional<ServerReadyOutcome>;

inline constexpr const char* kNoServerStatus = "Failed to get server status";

// The outcome as the page sees it: no result becomes "Failed to get server status".
ServerReadyOutcome outcome_of(const ServerReadyResult& result);

class ServerReadyFuture {
 public:
  struct Shared;
  explicit ServerReadyFuture(std::shared_ptr<Shared> shared);

  bool is_complete() const;
  // Blocks the calling thread; for threads that may wait (never a worker of the run time).
  ServerReadyResult wait() const;
  std::optional<ServerReadyResult> wait_for(std::chrono::milliseconds limit) const;
  // Runs `callback` once with the result: at once on this thread when it is there, else on the
  // sender's thread when it arrives.
  void on_complete(std::function<void(const ServerReadyResult&)> callback) const;

 private:
  std::shared_ptr<Shared> shared_;
};

class ServerReadySender {
 public:
  explicit ServerReadySender(std::shared_ptr<ServerReadyFuture::Shared> shared);
  ServerReadySender(ServerReadySender&&) noexcept;
  ServerReadySender& operator=(ServerReadySender&&) = delete;
  ServerReadySender(const ServerReadySender&) = delete;
  // Dropped without a send: every waiter gets "no result".
  ~ServerReadySender();

  void send(ServerReadyOutcome outcome);

 private:
  std::shared_ptr<ServerReadyFuture::Shared> shared_;
};

std::pair<ServerReadySender, ServerReadyFuture> make_server_ready_channel();

}  // namespace zentil
