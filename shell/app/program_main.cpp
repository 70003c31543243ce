#include "app/program_main.h"

#include "app/panic_hook.h"
#include "app/run.h"
#include "framework/app.h"
#include "framework/panic.h"
#include "zentil/common/env.h"

#include <algorithm>
#include <cctype>

namespace zentil::app {
namespace {

std::string trim(std::string_view s) {
  const auto b = s.find_first_not_of(" \t\r\n\v\f");
  if (b == std::string_view::npos) return {};
  const auto e = s.find_last_not_of(" \t\r\n\v\f");
  return std::string(s.substr(b, e - b + 1));
}

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
           return std::tolower(x) == std::tolower(y);
         });
}

}  // namespace

std::string loopback_no_proxy_value(const std::string& value) {
  std::vector<std::string> entries;
  size_t start = 0;
  while (start <= value.size()) {
    size_t comma = value.find(',', start);
    if (comma == std::string::npos) comma = value.size();
    if (auto piece = trim(std::string_view(value).substr(start, comma - start)); !piece.empty())
      entries.push_back(std::move(piece));
    start = comma + 1;
  }
  for (const char* loopback : {"127.0.0.1", "localhost", "::1"}) {
    const bool present = std::any_of(entries.begin(), entries.end(),
                                     [&](const std::string& e) { return equal_ignoring_ascii_case(e, loopback); });
    if (!present) entries.emplace_back(loopback);
  }
  std::string joined;
  for (size_t i = 0; i < entries.size(); ++i) {
    if (i != 0) joined += ',';
    joined += entries[i];
  }
  return joined;
}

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
