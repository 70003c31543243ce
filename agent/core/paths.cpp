/*
 * Works out the base folders from the environment; the home folder is settled first because each
 * XDG folder falls back to a path under it.
 */
#include "core/paths.h"

#include <cstdlib>
#include <pwd.h>
#include <unistd.h>

namespace agentry {
namespace {

std::filesystem::path from_var(const char* name, const std::filesystem::path& fallback) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return fallback;
  return value;
}

// HOME wins, then the password database's entry for the real user id, then the root folder.
std::filesystem::path user_home() {
  if (const char* h = std::getenv("HOME"); h != nullptr && *h != '\0') return h;
  if (const passwd* pw = ::getpwuid(::getuid()); pw != nullptr && pw->pw_dir != nullptr)
    return pw->pw_dir;
  return "/";
}

}  // namespace

Paths Paths::from_env() {
  Paths p;
  p.home = user_home();
  p.config_home = from_var("XDG_CONFIG_HOME", p.home / ".config");
  p.data_home = from_var("XDG_DATA_HOME", p.home / ".local" / "share");
  p.state_home = from_var("XDG_STATE_HOME", p.home / ".local" / "state");
  return p;
}

}  // namespace agentry
