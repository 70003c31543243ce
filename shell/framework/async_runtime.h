#pragma once

// The asynchronous run time: an Asio io_context served by worker threads. Every task runs inside
// a wrapper that reports an escaping error through the panic hook and ends only that task.

#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/executor_work_guard.hpp>

#include <chrono>
#include <functional>
#include <source_location>
#include <thread>
#include <vector>

namespace zentil::framework {

class AsyncRuntime {
 public:
  explicit AsyncRuntime(unsigned worker_threads = 0);  // 0: two per core, at least 2
  ~AsyncRuntime();
  AsyncRuntime(const AsyncRuntime&) = delete;
  AsyncRuntime& operator=(const AsyncRuntime&) = delete;

  void start();
  void stop();  // stops the workers and waits for them

  boost::asio::io_context& context() { return io_; }
  boost::asio::io_context::executor_type executor() { return io_.get_executor(); }

  // Starts a detached task. A failure is reported and ends this task only.
  void spawn(boost::asio::awaitable<void> task,
             std::source_location where = std::source_location::current());
  // Runs a plain function on a worker thread, with the same failure reporting.
  void post(std::function<void()> work, std::source_location where = std::source_location::current());

 private:
  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard_;
  std::vector<std::thread> workers_;
  unsigned count_;
};

// Spawns `task` on `executor` with the failure-reporting wrapper.
void spawn_reported(boost::asio::io_context::executor_type executor,
                    boost::asio::awaitable<void> task, std::source_location where);

// Waits `delay` on the current coroutine's executor.
boost::asio::awaitable<void> sleep_for(std::chrono::milliseconds delay);

}  // namespace zentil::framework
