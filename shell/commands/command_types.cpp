/*
 * Delivers a command's result at most once, however many threads try to answer, and renders it as
 * JSON text.
 */
#include "command_types.h"

#include <mutex>

namespace zentil::commands {
namespace {
std::mutex& answer_mutex() {
  static std::mutex m;
  return m;
}
}  // namespace

AnswerChannel::State::~State() {
  if (!done && deliver) deliver(std::unexpected(std::string("The command ended without an answer")));
}

void AnswerChannel::answer(CommandResult result) const {
  if (!state_) return;
  std::function<void(CommandResult)> deliver;
  {
    std::lock_guard lock(answer_mutex());
    if (state_->done) return;
    state_->done = true;
    deliver = std::move(state_->deliver);
  }
  // Called after the lock is released, because one mutex serves every channel and a callback that
  // answers or queries another would deadlock.
  if (deliver) deliver(std::move(result));
}

bool AnswerChannel::answered() const {
  if (!state_) return false;
  std::lock_guard lock(answer_mutex());
  return state_->done;
}

std::string answer_json(const CommandResult& result) {
  constexpr auto replace = Json::error_handler_t::replace;
  // Invalid UTF-8 becomes a replacement character; the library's default handler would throw.
  if (result) return result->dump(-1, ' ', false, replace);
  return Json(result.error()).dump(-1, ' ', false, replace);
}

}  // namespace zentil::commands
