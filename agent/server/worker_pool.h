#pragma once

// Threads for request handlers that may block; one stuck handler never stops the others.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

namespace agentry::http {

// Runs request handlers, which may block (disk, git, the database, a run being stopped).
// Keeps `core` threads and adds one whenever a task waits and no thread is idle, up to `max`;
// threads above `core` leave after `idle` without work. A handler that never returns holds
// only its own thread, so the others keep serving. Threads are detached: shutdown waits a
// bounded time and never joins a stuck handler.
class WorkerPool {
 public:
  WorkerPool(std::size_t core, std::size_t max, std::chrono::milliseconds idle);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Ignored after shutdown().
  void post(std::function<void()> task);

  // Stops taking tasks, drops queued ones and waits up to `grace` for running ones.
  // True when every thread has ended.
  bool shutdown(std::chrono::milliseconds grace);

  std::size_t threads() const;

  struct State;  // shared with the detached threads

 private:
  std::shared_ptr<State> state_;
};

}  // namespace agentry::http
