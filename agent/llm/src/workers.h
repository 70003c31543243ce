#pragma once

// How the loop runs blocking work: a thread of its own per job (a session's run, a title
// request). Finished threads are reaped when the next job starts; join_all() waits for the
// rest, also for jobs started while it waits.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace agentry::llm {

class Workers {
 public:
  Workers() = default;
  Workers(const Workers&) = delete;
  Workers& operator=(const Workers&) = delete;
  ~Workers() { join_all(); }

  void start(std::function<void()> job) {
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::thread thread([job = std::move(job), done] {
      job();
      *done = true;
    });
    std::vector<std::thread> finished;
    {
      std::lock_guard lock(mutex_);
      std::erase_if(workers_, [&](Worker& w) {
        if (!w.done->load()) return false;
        finished.push_back(std::move(w.thread));
        return true;
      });
      workers_.push_back({std::move(thread), std::move(done)});
    }
    for (auto& t : finished) t.join();
  }

  void join_all() {
    for (;;) {
      std::vector<Worker> all;
      {
        std::lock_guard lock(mutex_);
        all.swap(workers_);
      }
      if (all.empty()) return;
      for (auto& w : all) w.thread.join();
    }
  }

 private:
  struct Worker {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::mutex mutex_;
  std::vector<Worker> workers_;
};

}  // namespace agentry::llm
