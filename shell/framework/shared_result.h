#pragma once

// A one-shot result with any number of waiters: the sending side completes it once with a value,
// or by being released without one; every waiter, early or late, gets its own copy of the outcome
// (nullopt when the sender was released without a value). Waiting never blocks a thread.

#include <utility>

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace zentil::framework {

template <typename T>
class SharedResult {
 public:
  using Outcome = std::optional<T>;

  class Sender {
   public:
    Sender() = default;
    Sender(Sender&&) noexcept = default;
    Sender& operator=(Sender&& other) noexcept {
      if (this != &other) {
        release();
        state_ = std::move(other.state_);
      }
      return *this;
    }
    ~Sender() { release(); }

    // Completes the result; later calls are ignored. Returns false when already completed.
    bool send(T value) {
      auto state = std::move(state_);
      return state && state->complete(Outcome(std::move(value)));
    }

   private:
    friend class SharedResult;
    void release() {
      if (auto state = std::move(state_)) state->complete(std::nullopt);
    }
    std::shared_ptr<typename SharedResult::State> state_;
  };

  // A new result and the only sender that can complete it.
  static std::pair<SharedResult, Sender> make() {
    SharedResult result;
    result.state_ = std::make_shared<State>();
    Sender sender;
    sender.state_ = result.state_;
    return {result, std::move(sender)};
  }

  bool ready() const {
    std::lock_guard lock(state_->mutex);
    return state_->done;
  }

  // Calls `callback` with the outcome once known: at once (on this thread) when it is already
  // known, otherwise on the thread that completes it.
  void subscribe(std::move_only_function<void(const Outcome&)> callback) const {
    std::unique_lock lock(state_->mutex);
    if (state_->done) {
      Outcome copy = state_->outcome;
      lock.unlock();
      callback(copy);
      return;
    }
    state_->waiters.push_back(std::move(callback));
  }

  // Asio form: completes with the outcome on the waiter's own executor.
  template <typename CompletionToken>
  auto async_wait(CompletionToken&& token) const {
    return boost::asio::async_initiate<CompletionToken, void(Outcome)>(
        [state = state_](auto handler) {
          SharedResult self;
          self.state_ = state;
          self.subscribe([h = std::move(handler)](const Outcome& outcome) mutable {
            auto ex = boost::asio::get_associated_executor(h);
            boost::asio::post(ex, [h = std::move(h), outcome]() mutable { h(std::move(outcome)); });
          });
        },
        token);
  }

 private:
  struct State {
    std::mutex mutex;
    bool done = false;
    Outcome outcome;
    std::vector<std::move_only_function<void(const Outcome&)>> waiters;

    bool complete(Outcome value) {
      std::vector<std::move_only_function<void(const Outcome&)>> waiters_now;
      {
        std::lock_guard lock(mutex);
        if (done) return false;
        done = true;
        outcome = std::move(value);
        waiters_now.swap(waiters);
      }
      for (auto& w : waiters_now) w(outcome);
      return true;
    }
  };
  std::shared_ptr<State> state_;
};

}  // namespace zentil::framework
