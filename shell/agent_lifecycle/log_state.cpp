/*
 * Holds the newest 200 entries under one mutex; an append beyond that drops the oldest, and
 * readers get copies they can use without the lock.
 */
#include "log_state.h"

namespace zentil {

void LogState::append(std::string line) {
  std::lock_guard lock(mutex_);
  lines_.push_back(std::move(line));
  while (lines_.size() > kMaxLines) lines_.pop_front();
}

std::vector<std::string> LogState::lines() const {
  std::lock_guard lock(mutex_);
  return {lines_.begin(), lines_.end()};
}

std::string LogState::joined() const {
  std::lock_guard lock(mutex_);
  std::string all;
  for (const auto& line : lines_) all += line;
  return all;
}

}  // namespace zentil
