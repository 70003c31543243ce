/*
 * Keeps the set-up flag, the cancel count and the list of running uv processes behind one mutex.
 * Work notes generation() at its start and passes it to track() and cancelled_since(), so a cancel
 * in between shows as a changed number.
 */
#include "python_jobs.h"

#include <algorithm>

namespace zentil::python {

bool PythonJobs::begin_setup() {
  std::lock_guard lock(mutex_);
  if (setup_running_) return false;
  setup_running_ = true;
  return true;
}

void PythonJobs::end_setup() {
  std::lock_guard lock(mutex_);
  setup_running_ = false;
}

std::uint64_t PythonJobs::generation() const {
  std::lock_guard lock(mutex_);
  return generation_;
}

bool PythonJobs::cancelled_since(std::uint64_t generation) const {
  std::lock_guard lock(mutex_);
  return generation_ != generation;
}

bool PythonJobs::track(const std::shared_ptr<process::Child>& child, std::uint64_t generation) {
  std::lock_guard lock(mutex_);
  if (generation_ != generation) {
    child->kill();
    return false;
  }
  running_.push_back(child);
  return true;
}

void PythonJobs::untrack(const std::shared_ptr<process::Child>& child) {
  std::lock_guard lock(mutex_);
  std::erase(running_, child);
}

void PythonJobs::cancel_all() {
  std::vector<std::shared_ptr<process::Child>> victims;
  {
    std::lock_guard lock(mutex_);
    ++generation_;
    victims = running_;
  }
  // Killing and waiting work on a copy outside the lock, so other threads can still call untrack()
  // meanwhile.
  for (auto& child : victims) child->kill();
  for (auto& child : victims) child->wait();
}

}  // namespace zentil::python
