/*
 * Pins the built-in settings that other parts of the application rely on, and the look of the
 * drawn icon. Each test calls the builder functions directly and reads the returned values, so no
 * window, plugin or asset table is needed. Changing one of these settings on purpose means
 * changing its expectation here too.
 */
#include "config/built_in_config.h"

#include <gtest/gtest.h>

using namespace zentil::config;

TEST(BuiltInConfig, IdentityAndTheMainWindowEntry) {
  const auto c = built_in_config();
  EXPECT_EQ(c.product_name, "Zentil");
  // one version for the whole product: the build's, the app's and the package's
  EXPECT_EQ(c.version, ZENTIL_VERSION_TEXT);
  EXPECT_EQ(package_info().version, c.version);
  EXPECT_EQ(c.identifier, "ai.zentil.desktop");
  ASSERT_EQ(c.windows.size(), 1u);
  const auto* main = c.find_window("main");
  ASSERT_NE(main, nullptr);
  EXPECT_FALSE(main->create) << "the set-up step builds the main window itself";
  EXPECT_EQ(main->url, "/");
  EXPECT_EQ(main->title, "Zentil");
  EXPECT_FALSE(main->drag_drop_enabled);
  // built_in_config does not set this one, so the check covers the framework's default.
  EXPECT_TRUE(main->decorations);
  // the set-up step sizes the window to the monitor; the entry's own size only has to be usable
  EXPECT_GT(main->width, 0);
  EXPECT_GT(main->height, 0);
  EXPECT_EQ(c.external_bin, (std::vector<std::string>{"sidecars/agentry-cli", "sidecars/uv"}));
  EXPECT_FALSE(c.csp.has_value());
  EXPECT_EQ(package_info().description, "Zentil - AI Desktop Agent");
}

TEST(BuiltInConfig, PluginSettingsForDeepLinksAndUpdates) {
  const auto c = built_in_config();
  const auto* deep_link = c.plugin_settings("deep-link");
  ASSERT_NE(deep_link, nullptr);
  // The one-element brace list in the config must become a JSON array, not a bare string.
  EXPECT_EQ((*deep_link)["desktop"]["schemes"], nlohmann::json::array({"zentil"}));
  const auto* updater = c.plugin_settings("updater");
  ASSERT_NE(updater, nullptr);
  const auto& endpoints = (*updater)["endpoints"];
  ASSERT_EQ(endpoints.size(), 2u);
  EXPECT_TRUE(endpoints[0].get<std::string>().ends_with("/zentil-updates/latest.json"));
  EXPECT_TRUE(endpoints[1].get<std::string>().ends_with("/releases/latest/download/latest.json"));
  for (const auto& e : endpoints) EXPECT_TRUE(e.get<std::string>().starts_with("https://"));
  // Only the length is checked, which catches a key that was cut short or wrapped.
  EXPECT_EQ((*updater)["pubkey"].get<std::string>().size(), 152u);
  EXPECT_EQ(c.plugin_settings("store"), nullptr);
}

TEST(BuiltInConfig, DefaultIconIsOpaqueWithSoftenedCorners) {
  const auto icon = default_window_icon();
  ASSERT_TRUE(icon.valid());
  EXPECT_EQ(icon.rgba.size(), 1024u);
  // Alpha is the fourth byte of a pixel: (0,8) is at (8 * 16 + 0) * 4 + 3 = 515.
  auto alpha = [&](int x, int y) { return icon.rgba[static_cast<size_t>(y * 16 + x) * 4 + 3]; };
  EXPECT_EQ(alpha(8, 8), 255);
  // The middle of an edge lies exactly at the corner radius, so it must not fade.
  EXPECT_EQ(alpha(0, 8), 255);
  EXPECT_LT(alpha(0, 0), 255);
  EXPECT_LT(alpha(15, 15), 255);
}
