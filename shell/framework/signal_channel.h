#pragma once

// A bounded channel of capacity one whose messages carry no data. Senders never wait: a signal
// sent while one is pending is dropped. The receiver learns that the channel is closed (every
// sender released) once no signal is pending.

#include <utility>

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>

#include <functional>
#include <memory>
#include <mutex>

namespace zentil::framework {

namespace detail {
struct SignalChannelState {
  std::mutex mutex;
  bool pending = false;
  bool closed = false;
  std::move_only_function<void(bool)> waiter;
};
struct SignalSenderToken {
  std::shared_ptr<SignalChannelState> state;
  ~SignalSenderToken();
};
}  // namespace detail

class SignalSender {
 public:
  // True when the signal was queued; false when one is already pending or the channel is closed.
  bool try_send() const;

 private:
  friend struct SignalChannel;
  std::shared_ptr<detail::SignalSenderToken> token_;
};

class SignalReceiver {
 public:
  // Completes with true for a signal, false once the channel is closed and empty.
  template <typename CompletionToken>
  auto async_receive(CompletionToken&& token) {
    return boost::asio::async_initiate<CompletionToken, void(bool)>(
        [state = state_](auto handler) {
          auto deliver = [](auto h, bool value) {
            auto ex = boost::asio::get_associated_executor(h);
            boost::asio::post(ex, [h = std::move(h), value]() mutable { h(value); });
          };
          std::unique_lock lock(state->mutex);
          if (state->pending || state->closed) {
            const bool value = state->pending;
            state->pending = false;
            lock.unlock();
            deliver(std::move(handler), value);
            return;
          }
          state->waiter = [deliver, h = std::move(handler)](bool value) mutable {
            deliver(std::move(h), value);
          };
        },
        token);
  }

 private:
  friend struct SignalChannel;
  std::shared_ptr<detail::SignalChannelState> state_;
};

struct SignalChannel {
  SignalSender sender;
  SignalReceiver receiver;
  static SignalChannel make();
};

}  // namespace zentil::framework
