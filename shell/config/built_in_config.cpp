/*
 * Puts the framework's start-up context together from compiled-in values. generated_context calls
 * the other three functions and adds an asset provider over the caller's table. The functions
 * share no mutable state and build a fresh value on each call, so they can be called in whatever
 * order. The version text comes from one macro used in both the config and the package details,
 * which keeps the two equal.
 */
#include "config/built_in_config.h"

#include "config/updater_settings.h"

#include <cmath>
#include <iterator>
#include <string>
#include <vector>
#include <memory>

namespace zentil::config {

framework::AppConfig built_in_config() {
  framework::AppConfig c;
  c.product_name = "Zentil";
  c.main_binary_name = "Zentil";
  c.version = ZENTIL_VERSION_TEXT;
  c.identifier = kIdentifier;

  framework::WindowConfig main;
  main.label = "main";
  main.url = "/";
  main.title = "Zentil";
  // The entry only describes the window; the set-up step creates it, so true here would ask for it
  // a second time.
  main.create = false;
  main.drag_drop_enabled = false;
  main.width = 800;
  main.height = 600;
  // Settings that act on macOS only.
  main.extra = {{"titleBarStyle", "Overlay"},
                {"hiddenTitle", true},
                {"trafficLightPosition", {{"x", 12}, {"y", 18}}}};
  c.windows.push_back(main);

  c.dev_url = "http://localhost:1420/";
  c.frontend_dist = "../dist";
  c.bundle_icons = {"icons/prod/icon.png",        "icons/prod/32x32.png", "icons/prod/128x128.png",
                    "icons/prod/128x128@2x.png", "icons/prod/icon.icns", "icons/prod/icon.ico"};
  c.external_bin = {"sidecars/agentry-cli", "sidecars/uv"};
  c.csp = std::nullopt;
  c.freeze_prototype = false;
  c.with_global_api = true;
  c.plugins = {
      {"deep-link", {{"desktop", {{"schemes", {kDeepLinkScheme}}}}}},
      {"updater", {{"endpoints", std::vector<std::string>(std::begin(kUpdaterEndpoints), std::end(kUpdaterEndpoints))},
                   {"pubkey", kUpdaterPubkey}}},
  };
  return c;
}

framework::PackageInfo package_info() {
  return {"Zentil", ZENTIL_VERSION_TEXT, "Zentil Team", "Zentil - AI Desktop Agent", "zentil-desktop"};
}

framework::Image default_window_icon() {
  framework::Image icon;
  icon.width = 16;
  icon.height = 16;
  icon.rgba.resize(16 * 16 * 4);
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 16; ++x) {
      // Distance outside a rounded square of corner radius 3: the corners fade out.
      const double cx = std::max({2.5 - x, x - 12.5, 0.0});
      const double cy = std::max({2.5 - y, y - 12.5, 0.0});
      const double outside = std::hypot(cx, cy) - 2.5;
      const double alpha = std::clamp(1.0 - outside, 0.0, 1.0);
      auto* p = &icon.rgba[static_cast<size_t>(y * 16 + x) * 4];
      // The largest values are 130 here and 145 for green, so the gradient fits in a byte.
      p[0] = static_cast<std::uint8_t>(40 + 6 * y);
      p[1] = static_cast<std::uint8_t>(70 + 5 * x);
      p[2] = 220;
      p[3] = static_cast<std::uint8_t>(std::lround(alpha * 255));
    }
  }
  return icon;
}

framework::AppContext generated_context(const AssetTableData& assets) {
  framework::AppContext context;
  context.config = built_in_config();
  context.package = package_info();
  context.default_icon = default_window_icon();
  // EmbeddedAssets holds a reference to the table, not a copy, so the table must outlive every
  // holder of this pointer.
  context.assets = std::make_shared<EmbeddedAssets>(assets);
  return context;
}

}  // namespace zentil::config
