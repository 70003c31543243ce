/*
 * Reports a fatal error on standard error first, then in a message box if a presenter has been
 * set. `install_panic_hook` routes both framework panics and `std::terminate` through the same
 * report. The presenter is shared between threads behind a mutex, and until it is set the console
 * line is the whole report.
 */
#include "app/panic_hook.h"

#include <exception>
#include <future>
#include <iostream>
#include <memory>
#include <mutex>

namespace zentil::app {
namespace {

std::mutex g_presenter_mutex;
std::shared_ptr<const PanicBoxPresenter> g_presenter;

std::string location_text(const std::source_location& where) {
  return " at " + std::string(where.file_name()) + ":" + std::to_string(where.line()) + ":" +
         std::to_string(where.column());
}

// Copies the pointer under the lock and releases it before a box opens, so a presenter replaced
// meanwhile stays alive for its current user.
std::shared_ptr<const PanicBoxPresenter> presenter() {
  std::lock_guard lock(g_presenter_mutex);
  return g_presenter;
}

}  // namespace

std::string panic_console_line(const framework::PanicReport& report) {
  return "Zentil panic: " + report.message + location_text(report.location) + "\n";
}

std::string panic_box_text(const framework::PanicReport& report) {
  return "Zentil encountered an error and needs to close.\n\nError: " + report.message +
         location_text(report.location) + "\n\nPlease report this issue on GitHub.";
}

void set_panic_box_presenter(PanicBoxPresenter p) {
  std::lock_guard lock(g_presenter_mutex);
  g_presenter = std::make_shared<const PanicBoxPresenter>(std::move(p));
}

void panic_dialog_hook(const framework::PanicReport& report) {
  try {
    std::cerr << panic_console_line(report) << std::flush;
    auto p = presenter();
    if (!p || !p->show) return;
    const std::string text = panic_box_text(report);
    // The main thread shows the box directly: posting to itself and then waiting would block the
    // thread that has to run the work.
    if (framework::on_main_thread()) {
      p->show(kPanicBoxTitle, text);
      return;
    }
    auto done = std::make_shared<std::promise<void>>();
    auto finished = done->get_future();
    const bool posted = p->post_to_main && p->post_to_main([p, text, done] {
      p->show(kPanicBoxTitle, text);
      done->set_value();
    });
    // Waits only for accepted work, since otherwise nothing would complete the promise.
    if (posted) finished.wait();
  } catch (...) {
    // The hook never fails on its own.
  }
}

void install_panic_hook() {
  framework::set_panic_hook(&panic_dialog_hook);
  // An exception that escapes everything on the main thread is a panic there too.
  std::set_terminate([] {
    framework::report_panic({framework::panic_message(std::current_exception()), std::source_location::current()});
    // A terminate handler must not return, so the process ends here once the report is done.
    framework::end_process(101);
  });
}

}  // namespace zentil::app
