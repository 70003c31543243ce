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

namespace {

// glibc raises its threshold for serving large blocks from the heap each time one is freed, so
// the engine's and the asset scheme's short-lived large buffers end up in a heap that cannot
// shrink (about 50 MiB kept after start-up). A fixed threshold keeps them mapped apart and
// returned when freed. Set before any other thread exists.
void keep_large_blocks_apart() {
#if defined(__GLIBC__)
  mallopt(M_MMAP_THRESHOLD, 128 * 1024);
#endif
}

}  // namespace

void program_main(std::vector<std::string> args) {
  keep_large_blocks_apart();
  framework::mark_main_thread();
  install_panic_hook();
  ensure_loopback_no_proxy("NO_PROXY");
  ensure_loopback_no_proxy("no_proxy");
  set_windows_folder_variables();
  run(std::move(args));
}

}  // namespace zentil::app
