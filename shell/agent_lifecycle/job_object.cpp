/*
 * Keeps a list of process groups and sends them SIGKILL when the object is destroyed. A pid is
 * accepted if it leads its own group, so the stored pid doubles as the group id. Failures are
 * printed and remembered instead of being returned to the caller. One mutex guards the list and
 * the last error.
 */
#include "job_object.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>

#include "zentil/common/os_error.h"
#include "zentil/common/process.h"

namespace zentil {

namespace {

// A recycled pid must never be mistaken for our server: its parent would not be us.
bool is_our_child(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  // The command name stands in parentheses and may itself contain spaces or ')', so fields are
  // read after the last one: "42 (a) b) S 7" gives state S and parent 7.
  const auto paren = line.rfind(')');
  if (paren == std::string::npos) return false;
  char state = 0;
  long parent = 0;
  if (std::sscanf(line.c_str() + paren + 1, " %c %ld", &state, &parent) != 2) return false;
  return parent == ::getpid();
}

}  // namespace

JobObjectState::JobObjectState(Console& console) : console_(console) {}

JobObjectState::~JobObjectState() {
  std::lock_guard lock(mutex_);
  for (pid_t group : groups_)
    if (is_our_child(group)) ::killpg(group, SIGKILL);
}

void JobObjectState::assign_process(std::uint32_t pid) {
  std::lock_guard lock(mutex_);
  const auto id = static_cast<pid_t>(pid);
  std::optional<std::string> failure;
  // Zero would make getpgid report the caller's own group, and a value above the pid_t range turns
  // negative in the cast, as 4294967295 becomes -1.
  if (pid == 0 || id <= 0) {
    failure = os_error_text(EINVAL);
  } else if (const pid_t group = ::getpgid(id); group < 0) {
    failure = os_error_text(errno);
  } else if (group != id) {
    // Only a process that leads its own group can be ended with everything it started.
    failure = os_error_text(EPERM);
  }
  const std::string pid_text = std::to_string(pid);
  if (failure) {
    // A later success does not clear this, so it holds the most recent failure, not the outcome of
    // the latest call.
    last_error_ = failure;
    console_.err("Failed to assign process " + pid_text + " to job object: " + *failure + "\n");
    return;
  }
  groups_.push_back(id);
  console_.out("Assigned process " + pid_text + " to job object for automatic cleanup\n");
}

std::vector<pid_t> JobObjectState::assigned() const {
  std::lock_guard lock(mutex_);
  return groups_;
}

std::optional<std::string> JobObjectState::last_error() const {
  std::lock_guard lock(mutex_);
  return last_error_;
}

}  // namespace zentil
