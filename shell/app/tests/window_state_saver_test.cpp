/*
 * Drives the saver task with a hand-operated clock, so the 200 ms delay is tested without real
 * waiting. SaverRun owns the io_context, the clock, the channel and the counters. A test sends
 * window events, calls settle to let the coroutine run until it blocks, and calls advance to end
 * the current sleep. The save count and the recorded sleeps then show how signals were merged.
 */
#include "app/window_state_saver.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <gtest/gtest.h>

namespace asio = boost::asio;
using namespace zentil::app;
using zentil::framework::SignalChannel;
using zentil::framework::WindowEvent;
using zentil::framework::WindowEventKind;

namespace {

// Time that moves only when the test says so: each sleep waits until `advance`.
struct ManualClock {
  asio::io_context& io;
  std::vector<std::chrono::milliseconds> requested;
  std::vector<std::shared_ptr<asio::steady_timer>> sleeping;

  // The timer is taken by value so the coroutine frame keeps it alive. Cancelling completes the
  // wait with an error, which is redirected into ec because here it is the normal end of a sleep
  // and must not throw.
  static asio::awaitable<void> wait(std::shared_ptr<asio::steady_timer> timer) {
    boost::system::error_code ec;
    co_await timer->async_wait(asio::redirect_error(asio::use_awaitable, ec));
  }
  SaverSleep sleeper() {
    return [this](std::chrono::milliseconds d) {
      requested.push_back(d);
      // The expiry is the largest time point, so in practice only a cancel ends the wait.
      auto timer = std::make_shared<asio::steady_timer>(io, asio::steady_timer::time_point::max());
      sleeping.push_back(timer);
      return wait(timer);
    };
  }
  void advance() {
    // The list is emptied first, so sleeps begun later go into a new one. Cancel only queues the
    // completion; the coroutine goes on at the next poll.
    for (auto& t : std::exchange(sleeping, {})) t->cancel();
  }
};

struct SaverRun {
  // Declared before the clock, which holds a reference to it.
  asio::io_context io;
  ManualClock clock{io};
  SignalChannel channel = SignalChannel::make();
  int saves = 0;
  bool ended = false;

  SaverRun() {
    asio::co_spawn(
        io, window_state_saver_task(channel.receiver, [this] { ++saves; }, clock.sleeper()),
        [this](std::exception_ptr) { ended = true; });
    // Runs the task up to its first wait on the channel.
    settle();
  }
  void settle() {
    // A context that ran out of work is stopped, and poll would then do nothing, so restart comes
    // first. Poll runs what is ready and never blocks.
    io.restart();
    io.poll();
  }
  void event(WindowEventKind kind) { signal_window_state_change(channel.sender, WindowEvent{kind}); }
  void advance() {
    clock.advance();
    settle();
  }
};

}  // namespace

TEST(WindowStateSaver, OneMoveSavesOnceAfter200ms) {
  SaverRun run;
  run.event(WindowEventKind::Moved);
  run.settle();
  EXPECT_EQ(run.saves, 0);
  ASSERT_EQ(run.clock.requested.size(), 1u);
  EXPECT_EQ(run.clock.requested[0], std::chrono::milliseconds(200));
  run.advance();
  EXPECT_EQ(run.saves, 1);
  run.advance();
  EXPECT_EQ(run.saves, 1);
  EXPECT_EQ(run.clock.requested.size(), 1u);
}

TEST(WindowStateSaver, ABurstOfMovesCollapsesIntoAtMostTwoSaves) {
  SaverRun run;
  for (int i = 0; i < 100; ++i) {
    run.event(i % 2 ? WindowEventKind::Moved : WindowEventKind::Resized);
    // Lets the saver take the first signal and start sleeping. The other 99 events then leave a
    // single signal in the channel, which causes the second sleep and save.
    if (i == 0) run.settle();
  }
  run.settle();
  run.advance();
  EXPECT_EQ(run.saves, 1);
  run.advance();
  EXPECT_EQ(run.saves, 2);
  run.advance();
  EXPECT_EQ(run.saves, 2);
}

TEST(WindowStateSaver, OtherWindowEventsSaveNothing) {
  SaverRun run;
  for (auto kind : {WindowEventKind::Focused, WindowEventKind::ThemeChanged, WindowEventKind::CloseRequested,
                    WindowEventKind::ScaleFactorChanged, WindowEventKind::DragDrop, WindowEventKind::Destroyed})
    run.event(kind);
  run.settle();
  run.advance();
  EXPECT_EQ(run.saves, 0);
  EXPECT_TRUE(run.clock.requested.empty());
}

TEST(WindowStateSaver, APendingSignalIsServedAfterTheWindowIsGoneThenTheTaskEnds) {
  SaverRun run;
  run.event(WindowEventKind::Resized);
  run.settle();
  run.event(WindowEventKind::Resized);  // pending while the saver sleeps
  // Dropping the sender closes the channel, but the waiting signal is still delivered. The first
  // advance therefore saves and starts another sleep, and only after the second does the task see
  // the closed channel and end.
  run.channel.sender = {};              // the window's handler is released
  run.advance();
  EXPECT_EQ(run.saves, 1);
  EXPECT_FALSE(run.ended);
  run.advance();
  EXPECT_EQ(run.saves, 2);
  EXPECT_TRUE(run.ended);
}
