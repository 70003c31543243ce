#include "app/program_main.h"

#include "app/panic_hook.h"
#include "app/run.h"
#include "framework/app.h"
#include "framework/panic.h"
#include "zentil/common/env.h"
#include "zentil/common/http_client.h"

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

void program_main(std::vector<std::string> args) {
  framework::mark_main_thread();
  install_panic_hook();
  ensure_loopback_no_proxy("NO_PROXY");
  ensure_loopback_no_proxy("no_proxy");
  set_windows_folder_variables();
  run(std::move(args));
}

}  // namespace zentil::app
