#include "app/program_main.h"

#include "app/panic_hook.h"
#include "app/run.h"
#include "framework/app.h"
#include "framework/panic.h"
#include "zentil/common/env.h"
#include "zentil/common/http_client.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace zentil::app {

namespace {

// A frame of the window passes buffers of megabytes through the main thread. With glibc's
// moving thresholds they were still mapped afresh or trimmed off the heap between frames often
// enough that every key typed paid page faults and zeroing (the main thread's share of a typing
// run about 1.6x a bare GTK + WebKitGTK window's). Fixed thresholds keep them in the heap for
// reuse; the free pages a page load leaves are handed back by the window's trim after the load.
// Set before any other thread exists.
void keep_frame_buffers_in_heap() {
#if defined(__GLIBC__)
  mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
  mallopt(M_TRIM_THRESHOLD, 256 * 1024 * 1024);
#endif
}

}  // namespace

std::string loopback_no_proxy_value(const std::string& value) { return http::with_loopback_bypass(value); }

void ensure_loopback_no_proxy(const std::string& name) {
  env::set(name, loopback_no_proxy_value(env::get(name).value_or("")));
}

void set_windows_folder_variables() {
  auto fill = [](const char* name, const std::filesystem::path& value) {
    if (!env::get(name)) env::set(name, value.string());
  };
  fill("APPDATA", framework::xdg_dir("XDG_CONFIG_HOME", ".config"));
  fill("LOCALAPPDATA", framework::xdg_dir("XDG_DATA_HOME", ".local/share"));
  if (auto home = env::get("HOME"); home && !home->empty()) fill("USERPROFILE", *home);
}

void program_main(std::vector<std::string> args) {
  keep_frame_buffers_in_heap();
  framework::mark_main_thread();
  install_panic_hook();
  ensure_loopback_no_proxy("NO_PROXY");
  ensure_loopback_no_proxy("no_proxy");
  set_windows_folder_variables();
  run(std::move(args));
}

}  // namespace zentil::app
