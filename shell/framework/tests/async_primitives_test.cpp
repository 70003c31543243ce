/*
 * Tests the two asynchronous primitives, SharedResult with plain callbacks and with coroutines,
 * and SignalChannel with a receiving coroutine. The io_context is polled by hand on the test's
 * thread, so each step shows exactly what has been delivered so far.
 */
#include "framework/shared_result.h"
#include "framework/signal_channel.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace asio = boost::asio;
using namespace zentil::framework;

TEST(SharedResult, EveryWaiterEarlyOrLateGetsTheOneOutcome) {
  auto [result, sender] = SharedResult<std::string>::make();
  std::vector<std::optional<std::string>> got;
  // The first two callbacks are stored and run inside send(); the third, subscribed afterwards,
  // runs at once inside subscribe().
  result.subscribe([&](const auto& o) { got.push_back(o); });
  result.subscribe([&](const auto& o) { got.push_back(o); });
  EXPECT_TRUE(got.empty());
  EXPECT_TRUE(sender.send("ready"));
  result.subscribe([&](const auto& o) { got.push_back(o); });
  ASSERT_EQ(got.size(), 3u);
  for (const auto& o : got) EXPECT_EQ(o, "ready");
}

TEST(SharedResult, ASenderReleasedWithoutValueGivesNoResult) {
  // The outer optional tells whether the callback ran at all, the inner one whether it brought a
  // value. Leaving the block destroys the sender, which completes the result with nullopt.
  std::optional<std::optional<int>> got;
  {
    auto [result, sender] = SharedResult<int>::make();
    result.subscribe([&](const auto& o) { got = o; });
  }
  ASSERT_TRUE(got.has_value());
  EXPECT_FALSE(got->has_value());
}

TEST(SharedResult, CoroutinesAwaitIt) {
  asio::io_context io;
  auto [result, sender] = SharedResult<int>::make();
  std::vector<int> got;
  for (int i = 0; i < 2; ++i) {
    asio::co_spawn(io, [&, r = result]() -> asio::awaitable<void> {
      auto o = co_await r.async_wait(asio::use_awaitable);
      got.push_back(o.value_or(-1));
    }, asio::detached);
  }
  // Runs both coroutines up to their wait; with no value sent, neither may have continued.
  io.poll();
  EXPECT_TRUE(got.empty());
  sender.send(5);
  // A poll that runs out of work leaves the context stopped, and another poll would then return
  // without running the posted completions.
  io.restart();
  io.poll();
  EXPECT_EQ(got, (std::vector<int>{5, 5}));
}

TEST(SignalChannel, HoldsOnePendingSignalAndClosesWhenSendersAreGone) {
  asio::io_context io;
  auto channel = SignalChannel::make();
  EXPECT_TRUE(channel.sender.try_send());
  EXPECT_FALSE(channel.sender.try_send());  // full

  std::vector<bool> received;
  auto receive_all = [&, rx = channel.receiver]() mutable -> asio::awaitable<void> {
    for (;;) {
      const bool got = co_await rx.async_receive(asio::use_awaitable);
      received.push_back(got);
      if (!got) co_return;
    }
  };
  asio::co_spawn(io, receive_all(), asio::detached);
  io.poll();
  // A single true shows that the refused second signal was dropped and not queued.
  EXPECT_EQ(received, (std::vector<bool>{true}));

  // The coroutine is suspended in async_receive, so this signal uses up its waiter and leaves the
  // pending flag clear. That is why the next send succeeds too.
  EXPECT_TRUE(channel.sender.try_send());  // handed to the waiting receiver
  EXPECT_TRUE(channel.sender.try_send());  // pending
  channel.sender = SignalSender{};         // the last sender goes away
  io.restart();
  io.poll();
  // The signal still pending at closing is delivered before the false that ends the loop: one from
  // the first poll, one handed over, one pending, then closed.
  EXPECT_EQ(received, (std::vector<bool>{true, true, true, false}));
}
