/*
 * Gives the process one console whose two streams share a mutex, so texts written through it by
 * different threads do not mix; each write is flushed before the lock is released.
 */
#include <cstdio>
#include <mutex>

#include "lifecycle_host.h"

namespace zentil {
namespace {

class StdConsole final : public Console {
 public:
  void out(std::string_view text) override { write(stdout, text); }
  void err(std::string_view text) override { write(stderr, text); }

 private:
  void write(FILE* stream, std::string_view text) {
    std::lock_guard lock(mutex_);
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fflush(stream);
  }
  std::mutex mutex_;
};

}  // namespace

Console& std_console() {
  static StdConsole console;
  return console;
}

}  // namespace zentil
