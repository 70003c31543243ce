/*
 * Carries one result from a sender to its waiters through a shared block that both sides own. The
 * first completion stores the result, wakes blocked threads and then runs the registered
 * callbacks; later completions are ignored. A sender destroyed without sending completes the block
 * with an empty result, so waiters are not left hanging.
 */
#include "server_ready.h"

#include <condition_variable>
#include <mutex>
#include <vector>

namespace zentil {

struct ServerReadyFuture::Shared {
  std::mutex mutex;
  std::condition_variable done;
  bool complete = false;
  ServerReadyResult result;
  std::vector<std::function<void(const ServerReadyResult&)>> callbacks;

  void complete_with(ServerReadyResult value) {
    std::vector<std::function<void(const ServerReadyResult&)>> pending;
    {
      std::lock_guard lock(mutex);
      if (complete) return;
      complete = true;
      result = std::move(value);
      // Taking the callbacks out under the lock lets them run after it is released; a callback
      // that calls is_complete() or wait() would otherwise deadlock on this mutex.
      pending.swap(callbacks);
    }
    done.notify_all();
    for (auto& callback : pending) callback(result);
  }
};

ServerReadyOutcome outcome_of(const ServerReadyResult& result) {
  if (!result) return std::unexpected(std::string(kNoServerStatus));
  return *result;
}

ServerReadyFuture::ServerReadyFuture(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

bool ServerReadyFuture::is_complete() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->complete;
}

ServerReadyResult ServerReadyFuture::wait() const {
  std::unique_lock lock(shared_->mutex);
  // The predicate covers spurious wake-ups and a result that arrived before the wait began.
  shared_->done.wait(lock, [&] { return shared_->complete; });
  return shared_->result;
}

std::optional<ServerReadyResult> ServerReadyFuture::wait_for(std::chrono::milliseconds limit) const {
  std::unique_lock lock(shared_->mutex);
  // The outer optional is empty on a timeout; a sender that ended without sending yields a filled
  // outer optional holding an empty result.
  if (!shared_->done.wait_for(lock, limit, [&] { return shared_->complete; })) return std::nullopt;
  return shared_->result;
}

void ServerReadyFuture::on_complete(std::function<void(const ServerReadyResult&)> callback) const {
  {
    std::lock_guard lock(shared_->mutex);
    // Checking and registering under one lock closes the gap in which a completion could slip
    // between them and leave the callback uncalled.
    if (!shared_->complete) {
      shared_->callbacks.push_back(std::move(callback));
      return;
    }
  }
  // Complete results never change, so reading it outside the lock is safe.
  callback(shared_->result);
}

ServerReadySender::ServerReadySender(std::shared_ptr<ServerReadyFuture::Shared> shared)
    : shared_(std::move(shared)) {}

ServerReadySender::ServerReadySender(ServerReadySender&& other) noexcept : shared_(std::move(other.shared_)) {}

ServerReadySender::~ServerReadySender() {
  // The pointer is null after a move or a send, so those senders complete nothing here.
  if (shared_) shared_->complete_with(std::nullopt);
}

void ServerReadySender::send(ServerReadyOutcome outcome) {
  if (!shared_) return;
  shared_->complete_with(std::move(outcome));
  shared_.reset();
}

std::pair<ServerReadySender, ServerReadyFuture> make_server_ready_channel() {
  auto shared = std::make_shared<ServerReadyFuture::Shared>();
  return {ServerReadySender(shared), ServerReadyFuture(shared)};
}

}  // namespace zentil
