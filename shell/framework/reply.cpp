/*
 * Copies of a Reply share one State, whose atomic flag lets a single caller through to the deliver
 * function.
 */
#include "framework/reply.h"

#include <atomic>

namespace zentil::framework {

struct Reply::State {
  Deliver deliver;
  std::atomic<bool> done{false};
  ~State() {
    // Runs on whichever thread drops the last copy; an answered State stays silent here.
    if (!done.exchange(true) && deliver) deliver(std::unexpected(std::string("command gave no answer")));
  }
};

Reply::Reply(Deliver deliver) : state_(std::make_shared<State>()) { state_->deliver = std::move(deliver); }

void Reply::answer(CommandResult result) const {
  // The exchange tests and claims in one step, so of two racing threads just one delivers.
  if (!state_ || state_->done.exchange(true)) return;
  if (state_->deliver) state_->deliver(std::move(result));
}

bool Reply::answered() const { return state_ && state_->done.load(); }

}  // namespace zentil::framework
