#include "server/worker_pool.h"
#include "zentil/common/log.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace agentry::http {

struct WorkerPool::State {
  std::size_t core = 1;
  std::size_t max = 1;
  std::chrono::milliseconds idle{};
  std::mutex mutex;
  std::condition_variable work;   // a task arrived or shutdown began
  std::condition_variable ended;  // a thread left
  std::deque<std::function<void()>> tasks;
  std::size_t live = 0;
  std::size_t waiting = 0;  // threads idle in wait
  bool stopping = false;
};

namespace {

void run_worker(const std::shared_ptr<WorkerPool::State>& s) {
  std::unique_lock lock(s->mutex);
  for (;;) {
    ++s->waiting;
    const bool woke = s->work.wait_for(lock, s->idle, [&] { return s->stopping || !s->tasks.empty(); });
    --s->waiting;
    if (s->stopping) break;
    if (!woke) {
      if (s->live > s->core) break;  // an extra thread with nothing to do
      continue;
    }
    auto task = std::move(s->tasks.front());
    s->tasks.pop_front();
    lock.unlock();
    try {
      task();
    } catch (const std::exception& e) {
      zentil::log::error("agentry: request handler failed: ", e.what());
    } catch (...) {
      zentil::log::error("agentry: request handler failed");
    }
    task = nullptr;  // release what the task holds before taking the lock again
    lock.lock();
  }
  --s->live;
  s->ended.notify_all();
}

// Under the lock.
void spawn(const std::shared_ptr<WorkerPool::State>& s) {
  ++s->live;
  try {
    std::thread([s] { run_worker(s); }).detach();
  } catch (const std::system_error& e) {
    --s->live;  // out of threads: the queued task waits for a running one
    zentil::log::error("agentry: cannot start a request thread: ", e.what());
  }
}

}  // namespace

WorkerPool::WorkerPool(std::size_t core, std::size_t max, std::chrono::milliseconds idle)
    : state_(std::make_shared<State>()) {
  state_->core = std::max<std::size_t>(1, core);
  state_->max = std::max(state_->core, max);
  state_->idle = idle;
  std::lock_guard lock(state_->mutex);
  for (std::size_t i = 0; i < state_->core; ++i) spawn(state_);
}

// No wait here: the last owner may be a worker thread itself (a handler that outlived the
// server's shutdown); owners that want to wait call shutdown() first.
WorkerPool::~WorkerPool() { shutdown(std::chrono::milliseconds(0)); }

void WorkerPool::post(std::function<void()> task) {
  std::lock_guard lock(state_->mutex);
  if (state_->stopping) return;
  state_->tasks.push_back(std::move(task));
  if (state_->waiting < state_->tasks.size() && state_->live < state_->max) spawn(state_);
  state_->work.notify_one();
}

bool WorkerPool::shutdown(std::chrono::milliseconds grace) {
  std::unique_lock lock(state_->mutex);
  state_->stopping = true;
  auto dropped = std::move(state_->tasks);
  state_->tasks.clear();
  state_->work.notify_all();
  lock.unlock();
  dropped.clear();  // what they hold (connections) goes outside the lock
  lock.lock();
  return state_->ended.wait_for(lock, grace, [&] { return state_->live == 0; });
}

std::size_t WorkerPool::threads() const {
  std::lock_guard lock(state_->mutex);
  return state_->live;
}

}  // namespace agentry::http
