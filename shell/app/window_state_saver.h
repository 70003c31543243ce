#pragma once

// Saves the main window's state shortly after it was moved or resized: the window's event handler
// signals through a channel of capacity one, the saver task waits for a signal, sleeps 200 ms and
// has the main thread save. Signals during the sleep collapse into one.

#include "framework/app.h"
#include "framework/signal_channel.h"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <functional>

namespace zentil::app {

// Size, position, maximized, visible and fullscreen; not decorations.
inline constexpr std::uint32_t kWindowStateFlags = 47;
inline constexpr std::chrono::milliseconds kWindowStateDelay{200};

using SaverSleep = std::function<boost::asio::awaitable<void>(std::chrono::milliseconds)>;

void spawn_window_state_saver(const framework::AppHandle& app, framework::Window& window);

// Resize and move events send a signal without waiting; every other event is ignored.
void signal_window_state_change(const framework::SignalSender& sender, const framework::WindowEvent& event);

// Runs until the channel is closed and empty. `request_save` hands the save to the main thread.
boost::asio::awaitable<void> window_state_saver_task(framework::SignalReceiver receiver,
                                                     std::function<void()> request_save, SaverSleep sleep);

void save_window_state_on_main_thread(const framework::AppHandle& app);

}  // namespace zentil::app
