/*
 * Runs Asio work on a fixed set of threads that all serve one io_context. Work arrives as
 * coroutines through spawn or as plain functions through post, and both report an escaping
 * exception with the caller's source location. The work guard keeps idle workers waiting until
 * stop() ends them.
 */
#include "framework/async_runtime.h"

#include "framework/panic.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>

namespace asio = boost::asio;

namespace zentil::framework {

// With 0 asked for, 8 hardware threads give 16 workers; an unknown count, reported as 0, is taken
// as 1 and gives 2.
AsyncRuntime::AsyncRuntime(unsigned worker_threads)
    : guard_(asio::make_work_guard(io_)),
      count_(worker_threads != 0 ? worker_threads
                                 : std::max(2u, 2 * std::max(1u, std::thread::hardware_concurrency()))) {}

AsyncRuntime::~AsyncRuntime() { stop(); }

void AsyncRuntime::start() {
  if (!workers_.empty()) return;
  for (unsigned i = 0; i < count_; ++i) {
    workers_.emplace_back([this] {
      // An exception leaves run() but does not stop the context, so the worker enters it again. A
      // normal return means the context was stopped.
      for (;;) {
        try {
          io_.run();
          return;
        } catch (...) {
          // A handler outside any task wrapper failed: report it and keep serving the rest.
          report_exception(std::current_exception(), std::source_location::current());
        }
      }
    });
  }
}

// Queued handlers that have not begun are not run. Must not be called from a worker, which cannot
// join itself. The context stays stopped, so workers from a later start() would return at once.
void AsyncRuntime::stop() {
  guard_.reset();
  io_.stop();
  for (auto& t : workers_) {
    if (t.joinable()) t.join();
  }
  workers_.clear();
}

void spawn_reported(asio::io_context::executor_type executor, asio::awaitable<void> task,
                    std::source_location where) {
  asio::co_spawn(executor, std::move(task), [where](std::exception_ptr error) {
    if (error) report_exception(error, where);
  });
}

void AsyncRuntime::spawn(asio::awaitable<void> task, std::source_location where) {
  spawn_reported(io_.get_executor(), std::move(task), where);
}

void AsyncRuntime::post(std::function<void()> work, std::source_location where) {
  asio::post(io_, [work = std::move(work), where] {
    try {
      work();
    } catch (...) {
      report_exception(std::current_exception(), where);
    }
  });
}

asio::awaitable<void> sleep_for(std::chrono::milliseconds delay) {
  // The timer lives in the coroutine frame, so it survives the suspension and blocks no worker.
  asio::steady_timer timer(co_await asio::this_coro::executor);
  timer.expires_after(delay);
  co_await timer.async_wait(asio::use_awaitable);
}

}  // namespace zentil::framework
