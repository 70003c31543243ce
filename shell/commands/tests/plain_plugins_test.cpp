#include "plain_plugins.h"

#include <gtest/gtest.h>

#include <future>

#include "temp_dir.h"

namespace zentil::commands {
namespace {

using nlohmann::json;

// Calls through the grant and the plugin set as the router does, from the main window's page.
class PlainPluginsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    AppIdentity app;
    app.resource_dir = dir.path() / "bin";
    auto made = make_plain_plugins(app, dir.path() / "ai.zentil.desktop");
    ASSERT_TRUE(made) << made.error();
    plugins = std::make_unique<PlainPlugins>(std::move(*made));
  }
  std::string call(const std::string& command, json args = json::object(), const std::string& window = "main") {
    std::promise<CommandResult> answer;
    dispatch_granted(grant, plugins->registry,
                     AccessRequest{command, window, window, true, "zentil-ui://localhost", nullptr}, std::move(args),
                     Reply([&](CommandResult r) { answer.set_value(std::move(r)); }));
    auto r = answer.get_future().get();
    return r ? r->dump() : "error: " + r.error();
  }

  test::TempDir dir;
  AccessGrant grant;
  std::unique_ptr<PlainPlugins> plugins;
};

TEST_F(PlainPluginsTest, RoutesGrantedCallsAndRefusesTheRest) {
  EXPECT_EQ(call("plugin:os|platform"), "\"linux\"");
  EXPECT_EQ(call("plugin:app|name"), "\"Zentil\"");
  EXPECT_EQ(call("plugin:os|platform", json::object(), "popup"), "error: Command plugin:os|platform not allowed by ACL");
  EXPECT_EQ(call("plugin:fs|remove", {{"path", "/tmp/x"}}), "error: Command plugin:fs|remove not allowed by ACL");
  EXPECT_EQ(call("plugin:fs|read_text_file", {{"path", "x"}}), "error: forbidden path: x");
  EXPECT_EQ(call("plugin:tray|new"), "error: not supported on this platform");
  EXPECT_EQ(call("plugin:dialog|open"), "error: Command plugin:dialog|open not found") << "dialogs need the window system";

  // A store value set by the page is what the native settings read, and it reaches the disk.
  const auto rid = call("plugin:store|load", {{"path", "zentil.settings.dat"}});
  EXPECT_EQ(call("plugin:store|set", {{"rid", std::stoull(rid)}, {"key", "defaultServerUrl"}, {"value", "http://h:1"}}), "null");
  EXPECT_EQ(plugins->settings->get("defaultServerUrl"), json("http://h:1"));
  ASSERT_TRUE(plugins->stores->flush_all());
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "ai.zentil.desktop" / "zentil.settings.dat"));
  EXPECT_EQ(call("plugin:resources|close", {{"rid", std::stoull(rid)}}), "null");
  EXPECT_EQ(call("plugin:store|get", {{"rid", std::stoull(rid)}, {"key", "defaultServerUrl"}}),
            "error: Store handle " + rid + " is not open");
}

// Each granted command of a plugin answered here has a body: none answers as unknown to its
// plugin (the calls carry no arguments, so nothing is done).
TEST_F(PlainPluginsTest, EveryDeclaredCommandOfAPlainPluginHasABody) {
  std::size_t reached = 0;
  for (const auto& declared : framework::plugin_commands) {
    CommandGroup* group = plugins->registry.find(declared.plugin);
    if (group == nullptr || !declared.granted) continue;
    ++reached;
    std::promise<CommandResult> answer;
    group->handle(PluginCall{std::string(declared.command), json::object(), nullptr, "main"},
                  Reply([&](CommandResult r) { answer.set_value(std::move(r)); }));
    auto r = answer.get_future().get();
    EXPECT_TRUE(r || r.error() != unknown_plugin_command_text(declared.plugin, declared.command))
        << declared.plugin << "|" << declared.command;
  }
  EXPECT_GT(reached, 60u);
}

}  // namespace
}  // namespace zentil::commands
