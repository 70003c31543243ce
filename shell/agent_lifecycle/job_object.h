#pragma once

// Ties the agent server's process groups to the application's life.

#include <sys/types.h>

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "lifecycle_host.h"

namespace zentil {

// Managed state that makes a ready agent server end with the application. On Linux every child
// already starts in its own process group with a parent-death signal (the kernel's form of a
// kill-on-close job); the job keeps the groups assigned to it and kills them when it is released,
// as closing a job handle does.
class JobObjectState {
 public:
  explicit JobObjectState(Console& console = std_console());
  ~JobObjectState();
  JobObjectState(const JobObjectState&) = delete;
  JobObjectState& operator=(const JobObjectState&) = delete;

  // Puts the process (a group leader we spawned) under the job; never fails outward.
  void assign_process(std::uint32_t pid);
  std::vector<pid_t> assigned() const;
  std::optional<std::string> last_error() const;

 private:
  Console& console_;
  mutable std::mutex mutex_;
  std::vector<pid_t> groups_;
  std::optional<std::string> last_error_;
};

}  // namespace zentil
