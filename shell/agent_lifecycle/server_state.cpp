/*
 * Holds the spawned child and the current readiness future under one mutex, and offers waiting and
 * killing on top of them. Accessors hand out copies, so waiting and killing happen with the mutex
 * released. Taking the child empties the slot, which decides who is responsible for it when
 * several threads compete.
 */
#include "server_state.h"

namespace zentil {

ServerState::ServerState(std::shared_ptr<process::Child> sidecar, ServerReadyFuture server_ready)
    : sidecar_(std::move(sidecar)), server_ready_(std::move(server_ready)) {}

ServerReadyFuture ServerState::server_ready() const {
  std::lock_guard lock(mutex_);
  // The copy shares its result with the stored future; a caller that already holds one stays with
  // that run after replace_server_ready.
  return server_ready_;
}

void ServerState::replace_server_ready(ServerReadyFuture server_ready) {
  std::lock_guard lock(mutex_);
  server_ready_ = std::move(server_ready);
}

std::shared_ptr<process::Child> ServerState::sidecar() const {
  std::lock_guard lock(mutex_);
  return sidecar_;
}

bool ServerState::take_sidecar_if(const process::Child* child) {
  std::lock_guard lock(mutex_);
  // The null test matters when the slot is empty: two null pointers would compare equal and report
  // a child as taken.
  if (sidecar_.get() != child || child == nullptr) return false;
  sidecar_.reset();
  return true;
}

void ServerState::set_sidecar_child(std::shared_ptr<process::Child> child) {
  std::lock_guard lock(mutex_);
  sidecar_ = std::move(child);
}

std::shared_ptr<process::Child> ServerState::take_sidecar() {
  std::lock_guard lock(mutex_);
  // Reading and clearing are one step under the lock, so two concurrent callers cannot both get
  // the same child.
  return std::exchange(sidecar_, nullptr);
}

void ensure_server_ready(const ServerState& state, std::function<void(ServerReadyOutcome)> done) {
  state.server_ready().on_complete(
      [done = std::move(done)](const ServerReadyResult& result) { done(outcome_of(result)); });
}

ServerReadyOutcome ensure_server_ready_blocking(const ServerState& state) {
  return outcome_of(state.server_ready().wait());
}

void kill_sidecar(ServerState* state, Console& console) {
  if (state == nullptr) {
    console.out("Server not running\n");
    return;
  }
  // std::mutex cannot be left unusable by a failed holder, so the lock always succeeds here.
  if (auto child = state->take_sidecar()) {
    child->kill();
    console.out("Killed server\n");
  } else {
    console.out("Server state missing\n");
  }
}

}  // namespace zentil
