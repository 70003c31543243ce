#pragma once

// What a fatal error shows: a console line, and a message box when a display is up.

#include "framework/panic.h"

#include <functional>
#include <string>

namespace zentil::app {

// "Zentil panic: {message} at {file}:{line}:{column}\n"
std::string panic_console_line(const framework::PanicReport& report);
inline constexpr const char* kPanicBoxTitle = "Zentil Error";
std::string panic_box_text(const framework::PanicReport& report);

// Writes the console line, then shows the message box (on the main thread; a worker waits for
// it) when a display is up; without one, standard error only. Returns normally.
void panic_dialog_hook(const framework::PanicReport& report);

void install_panic_hook();

// Set once the event loop can show windows: shows a box on the main thread, and posts work there.
struct PanicBoxPresenter {
  std::function<void(const std::string& title, const std::string& text)> show;
  std::function<bool(std::function<void()>)> post_to_main;
};
void set_panic_box_presenter(PanicBoxPresenter presenter);

}  // namespace zentil::app
