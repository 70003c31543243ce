/*
 * Sender side of the one-slot channel: a signal goes straight to a waiting receiver, or else sets
 * the pending flag. The sender copies share a token, and its destruction closes the channel.
 */
#include "framework/signal_channel.h"

namespace zentil::framework {

namespace detail {
SignalSenderToken::~SignalSenderToken() {
  std::move_only_function<void(bool)> waiter;
  {
    std::lock_guard lock(state->mutex);
    state->closed = true;
    if (!state->pending) waiter = std::move(state->waiter);
    state->waiter = nullptr;
  }
  // Called after unlocking, so the waiter's code does not run under the mutex.
  if (waiter) waiter(false);
}
}  // namespace detail

bool SignalSender::try_send() const {
  if (!token_) return false;
  auto& state = *token_->state;
  std::move_only_function<void(bool)> waiter;
  {
    std::lock_guard lock(state.mutex);
    if (state.closed || state.pending) return false;
    if (state.waiter) {
      waiter = std::move(state.waiter);
      // A moved-from move_only_function has an unspecified value, so it is cleared explicitly for
      // the next `if (state.waiter)`.
      state.waiter = nullptr;
    } else {
      state.pending = true;
    }
  }
  if (waiter) waiter(true);
  return true;
}

SignalChannel SignalChannel::make() {
  auto state = std::make_shared<detail::SignalChannelState>();
  SignalChannel channel;
  channel.sender.token_ = std::make_shared<detail::SignalSenderToken>();
  channel.sender.token_->state = state;
  channel.receiver.state_ = state;
  return channel;
}

}  // namespace zentil::framework
