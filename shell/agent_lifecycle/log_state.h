#pragma once

// The spawned agent server's last output lines, bounded.

#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace zentil {

// Managed state: the last output lines of the spawned agent server, oldest first, each
// "[STDOUT] " or "[STDERR] " followed by the line with its terminator.
class LogState {
 public:
  static constexpr size_t kMaxLines = 200;

  void append(std::string line);
  std::vector<std::string> lines() const;
  // Every line in order, with no separator.
  std::string joined() const;

 private:
  mutable std::mutex mutex_;
  std::deque<std::string> lines_;
};

}  // namespace zentil
