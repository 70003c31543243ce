#pragma once

// The constant application context: configuration, package information, icon, page scripts and
// the embedded assets. Built once before the application and never changed afterwards.

#include "framework/image.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zentil::framework {

struct WindowConfig {
  std::string label = "main";
  std::string url = "index.html";
  std::string title;
  bool create = true;
  double width = 800;
  double height = 600;
  std::optional<double> x, y, min_width, min_height, max_width, max_height;
  bool resizable = true, maximizable = true, minimizable = true, closable = true;
  bool focus = true, visible = true, decorations = true, shadow = true;
  bool center = false, fullscreen = false, transparent = false, maximized = false;
  bool always_on_top = false, always_on_bottom = false, skip_taskbar = false;
  bool drag_drop_enabled = true, zoom_hotkeys_enabled = false, incognito = false;
  std::optional<std::string> user_agent, additional_browser_args;
  nlohmann::json extra = nlohmann::json::object();  // settings that act on other systems only
};

struct AppConfig {
  std::string product_name;
  std::string main_binary_name;
  std::string version;
  std::string identifier;
  std::vector<WindowConfig> windows;
  std::string dev_url;
  std::string frontend_dist;
  std::vector<std::string> bundle_icons;
  std::vector<std::string> external_bin;
  std::optional<std::string> csp;
  bool freeze_prototype = false;
  bool with_global_api = true;
  nlohmann::json plugins = nlohmann::json::object();  // settings by plugin name

  const WindowConfig* find_window(std::string_view label) const {
    for (const auto& w : windows)
      if (w.label == label) return &w;
    return nullptr;
  }
  const nlohmann::json* plugin_settings(std::string_view name) const {
    auto it = plugins.find(std::string(name));
    return it == plugins.end() ? nullptr : &*it;
  }
};

struct PackageInfo {
  std::string name;
  std::string version;
  std::string authors;
  std::string description;
  std::string crate_name;
};

struct Asset {
  std::string key;           // the key that matched, e.g. "/index.html"
  std::string content_type;
  std::vector<std::uint8_t> body;
};

// Serves the page's files by URL path.
class AssetProvider {
 public:
  virtual ~AssetProvider() = default;
  // Applies the path rules (query dropped, index and fallback tries) and returns the file.
  virtual std::optional<Asset> get(std::string_view request_path) const = 0;
};

struct AppContext {
  AppConfig config;
  PackageInfo package;
  Image default_icon;
  std::vector<std::string> page_scripts;  // injected into every page, in this order
  std::shared_ptr<const AssetProvider> assets;
};

}  // namespace zentil::framework
