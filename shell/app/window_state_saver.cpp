/*
 * Connects a window's move and resize events to a delayed save of its state. The event handler
 * only signals, the coroutine on the runtime waits and sleeps, and the save itself is posted to
 * the main thread.
 */
#include "app/window_state_saver.h"

#include "framework/async_runtime.h"
#include "framework/plugins/window_state.h"

#include <boost/asio/use_awaitable.hpp>

namespace zentil::app {

void signal_window_state_change(const framework::SignalSender& sender, const framework::WindowEvent& event) {
  if (event.kind == framework::WindowEventKind::Resized || event.kind == framework::WindowEventKind::Moved)
    sender.try_send();  // a full or closed channel drops the signal
}

boost::asio::awaitable<void> window_state_saver_task(framework::SignalReceiver receiver,
                                                     std::function<void()> request_save, SaverSleep sleep) {
  for (;;) {
    const bool signalled = co_await receiver.async_receive(boost::asio::use_awaitable);
    if (!signalled) co_return;
    // The signal is taken before the sleep, so a change during the sleep leaves a new one and
    // leads to another save.
    co_await sleep(kWindowStateDelay);
    request_save();
  }
}

void save_window_state_on_main_thread(const framework::AppHandle& app) {
  framework::plugins::save_window_state(app, kWindowStateFlags);  // failures are dropped
}

void spawn_window_state_saver(const framework::AppHandle& app, framework::Window& window) {
  auto channel = framework::SignalChannel::make();
  // The handler's copy of the sender outlives this function, so the channel closes once the
  // handler is released, which ends the task.
  window.add_event_handler([sender = channel.sender](const framework::WindowEvent& event) {
    signal_window_state_change(sender, event);
  });
  framework::AppHandle handle = app;
  // The handle is captured by value because the task runs on after this function returns.
  auto request_save = [handle] {
    handle.run_on_main_thread([handle] { save_window_state_on_main_thread(handle); });
  };
  app.runtime().spawn(
      window_state_saver_task(std::move(channel.receiver), request_save, &framework::sleep_for));
}

}  // namespace zentil::app
