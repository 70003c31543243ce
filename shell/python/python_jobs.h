#pragma once

// Ordering of the Python environment's uv runs: one set-up at a time, cancel ends them all.

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "zentil/common/process.h"

namespace zentil::python {

// Orders the uv runs of the set-up, package installs and cancel: one set-up at a time, and a
// cancel ends every running uv process before the environment is removed.
class PythonJobs {
 public:
  // False when a set-up is already running.
  bool begin_setup();
  void end_setup();

  // The cancel count now; work started at `generation` is cancelled once it changes.
  std::uint64_t generation() const;
  bool cancelled_since(std::uint64_t generation) const;

  // Keeps a running uv for cancellation. A process that belongs to cancelled work is killed at
  // once and false is returned.
  bool track(const std::shared_ptr<process::Child>& child, std::uint64_t generation);
  void untrack(const std::shared_ptr<process::Child>& child);

  // Marks all running work cancelled, kills its uv processes and waits until they have ended.
  void cancel_all();

 private:
  mutable std::mutex mutex_;
  bool setup_running_ = false;
  std::uint64_t generation_ = 0;
  std::vector<std::shared_ptr<process::Child>> running_;
};

}  // namespace zentil::python
