/*
 * Maps the name of a base directory to a path on this machine. Names for config, data and cache go
 * through xdg, where an absolute environment variable overrides a folder under home; document,
 * audio and similar names go through user_dir, which reads the user's own folder settings first.
 * The helpers return nullopt when a path cannot be worked out, and resolve_base_folder turns that
 * into the error text.
 */
#include "folders.h"

#include <fstream>
#include <optional>

#include "zentil/common/env.h"

namespace zentil::commands {
namespace {

namespace fs = std::filesystem;

std::optional<fs::path> home() {
  auto h = env::get("HOME");
  if (!h || h->empty()) return std::nullopt;
  return fs::path(*h);
}

// An absolute XDG variable, else the folder under home.
std::optional<fs::path> xdg(const char* variable, const char* fallback) {
  // An empty path is not absolute either, so both empty and relative values fall back to the
  // folder under home.
  if (auto v = env::get(variable); v && fs::path(*v).is_absolute()) return fs::path(*v);
  auto h = home();
  if (!h) return std::nullopt;
  return *h / fallback;
}

// A folder of user-dirs.dirs ("XDG_DOCUMENTS_DIR="$HOME/Documents""), else the default name.
std::optional<fs::path> user_dir(const std::string& key, const char* fallback) {
  auto h = home();
  if (!h) return std::nullopt;
  if (auto config = xdg("XDG_CONFIG_HOME", ".config")) {
    // A missing file leaves the stream in a failed state, so the loop does not run and the default
    // name is used.
    std::ifstream in(*config / "user-dirs.dirs");
    std::string line;
    while (std::getline(in, line)) {
      if (!line.starts_with(key + "=")) continue;
      std::string value = line.substr(key.size() + 1);
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
      // With home /home/u, "$HOME/Tunes" leaves "/Tunes", then "Tunes", giving /home/u/Tunes.
      // Without relative_path the leading slash would make the join drop home.
      if (value.starts_with("$HOME")) return *h / fs::path(value.substr(5)).relative_path();
      // A value of neither form is passed over, and a later line for the same key may still be
      // used.
      if (fs::path(value).is_absolute()) return fs::path(value);
    }
  }
  return *h / fallback;
}

}  // namespace

std::expected<fs::path, std::string> resolve_base_folder(std::string_view directory, const AppIdentity& app) {
  std::optional<fs::path> p;
  const std::string d(directory);
  if (d == "home") p = home();
  else if (d == "config") p = xdg("XDG_CONFIG_HOME", ".config");
  else if (d == "data" || d == "localData") p = xdg("XDG_DATA_HOME", ".local/share");
  else if (d == "cache") p = xdg("XDG_CACHE_HOME", ".cache");
  else if (d == "appConfig") { if (auto b = xdg("XDG_CONFIG_HOME", ".config")) p = *b / app.identifier; }
  else if (d == "appData" || d == "appLocalData") { if (auto b = xdg("XDG_DATA_HOME", ".local/share")) p = *b / app.identifier; }
  else if (d == "appCache") { if (auto b = xdg("XDG_CACHE_HOME", ".cache")) p = *b / app.identifier; }
  else if (d == "appLog") { if (auto b = xdg("XDG_DATA_HOME", ".local/share")) p = *b / app.identifier / "logs"; }
  else if (d == "document") p = user_dir("XDG_DOCUMENTS_DIR", "Documents");
  else if (d == "download") p = user_dir("XDG_DOWNLOAD_DIR", "Downloads");
  else if (d == "desktop") p = user_dir("XDG_DESKTOP_DIR", "Desktop");
  else if (d == "picture") p = user_dir("XDG_PICTURES_DIR", "Pictures");
  else if (d == "video") p = user_dir("XDG_VIDEOS_DIR", "Videos");
  else if (d == "audio") p = user_dir("XDG_MUSIC_DIR", "Music");
  else if (d == "public") p = user_dir("XDG_PUBLICSHARE_DIR", "Public");
  else if (d == "template") p = user_dir("XDG_TEMPLATES_DIR", "Templates");
  else if (d == "font") { if (auto b = xdg("XDG_DATA_HOME", ".local/share")) p = *b / "fonts"; }
  else if (d == "resource") { if (!app.resource_dir.empty()) p = app.resource_dir; }
  else if (d == "executable") { if (auto h = home()) p = *h / ".local/bin"; }
  else if (d == "runtime") { if (auto v = env::get("XDG_RUNTIME_DIR"); v && !v->empty()) p = fs::path(*v); }
  else if (d == "temp") p = fs::temp_directory_path();
  else return std::unexpected("Unknown base directory: " + d);
  // The name is known but nothing gives it a path, for example appData with neither an absolute
  // XDG_DATA_HOME nor HOME, or runtime without XDG_RUNTIME_DIR.
  if (!p) return std::unexpected("Failed to resolve the " + d + " folder");
  return *p;
}

}  // namespace zentil::commands
