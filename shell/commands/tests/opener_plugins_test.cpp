/*
 * Checks which addresses and paths OpenerPlugin and ShellPlugin pass on to the desktop, using a
 * launcher that records requests instead of opening anything. Both plugins run a command
 * immediately, and outcome flattens the result to text so that cases fit in a table. The
 * launcher's lists then show whether a refused request got through.
 */
#include "plain_plugins/opener_plugins.h"

#include <gtest/gtest.h>

#include "temp_dir.h"

namespace zentil::commands {
namespace {

using nlohmann::json;

class FakeLauncher : public DesktopLauncher {
 public:
  std::expected<void, std::string> open_uri(const std::string& uri) override {
    opened.push_back(uri);
    return {};
  }
  std::expected<void, std::string> show_items(const std::vector<std::string>& uris) override {
    // Imitates a desktop that has no file manager to show items; the plugin is expected to fall
    // back to open_uri.
    if (!file_manager) return std::unexpected(std::string("none"));
    shown.insert(shown.end(), uris.begin(), uris.end());
    return {};
  }
  bool file_manager = true;
  std::vector<std::string> opened, shown;
};

// Gives the JSON text on success, so a command without a result reads null, and the message after
// a prefix on failure.
std::string outcome(ImmediateCommandGroup& plugin, const std::string& command, json args) {
  auto r = plugin.run(PluginCall{command, std::move(args), nullptr, "main"});
  return r ? r->dump() : "error: " + r.error();
}

TEST(OpenerPlugins, OpenOnlyWebMailAndPhoneAddresses) {
  auto launcher = std::make_shared<FakeLauncher>();
  OpenerPlugin opener(launcher);
  ShellPlugin shell(launcher);
  // The refusals cover other schemes, a web address with nothing after the scheme, a plain program
  // path and a request that picks its own program. The last is refused even though its address
  // alone would be fine.
  const std::vector<std::tuple<ImmediateCommandGroup*, std::string, json, std::string>> cases = {
      {&opener, "open_url", {{"url", "https://zentil.ai/docs"}}, "null"},
      {&opener, "open_url", {{"url", "mailto:help@zentil.ai"}}, "null"},
      {&opener, "open_url", {{"url", "tel:10086"}}, "null"},
      {&opener, "open_url", {{"url", "file:///etc/passwd"}}, "error: Not allowed to open url file:///etc/passwd"},
      {&opener, "open_url", {{"url", "javascript:alert(1)"}}, "error: Not allowed to open url javascript:alert(1)"},
      {&opener, "open_url", {{"url", "https://x.y"}, {"with", "firefox"}}, "error: Opening with a chosen program is not allowed"},
      {&shell, "open", {{"path", "http://127.0.0.1:4096"}}, "null"},
      {&shell, "open", {{"path", "https://"}}, "error: Not allowed to open path https://"},
      {&shell, "open", {{"path", "/usr/bin/xterm"}}, "error: Not allowed to open path /usr/bin/xterm"},
      {&shell, "open", {{"path", "https://a.b"}, {"with", "sh"}}, "error: Opening with a chosen program is not allowed"},
  };
  for (const auto& [plugin, command, args, expected] : cases)
    EXPECT_EQ(outcome(*plugin, command, args), expected) << args.dump();
  // Exactly the four accepted addresses, in case order across both plugins, so none of the six
  // refused ones reached the launcher.
  EXPECT_EQ(launcher->opened, (std::vector<std::string>{"https://zentil.ai/docs", "mailto:help@zentil.ai", "tel:10086",
                                                        "http://127.0.0.1:4096"}));
}

TEST(OpenerPlugins, RevealShowsTheFolderNeverTheItem) {
  test::TempDir dir;
  test::write_file(dir.path() / "my report.docx", "x");
  const auto item = (dir.path() / "my report.docx").string();
  auto launcher = std::make_shared<FakeLauncher>();
  OpenerPlugin opener(launcher);
  EXPECT_EQ(outcome(opener, "reveal_item_in_dir", {{"paths", {item}}}), "null");
  // The file manager is handed the item's own URI so it can point at it; nothing goes through
  // open_uri, which would open the document.
  EXPECT_EQ(launcher->shown, std::vector<std::string>{file_uri(item)});
  EXPECT_NE(file_uri(item).find("my%20report.docx"), std::string::npos);
  EXPECT_TRUE(launcher->opened.empty());

  launcher->file_manager = false;
  EXPECT_EQ(outcome(opener, "reveal_item_in_dir", {{"paths", {item}}}), "null");
  // The fallback opens the containing folder and still reports success, so the launcher's own
  // error never reaches the page.
  EXPECT_EQ(launcher->opened, std::vector<std::string>{file_uri(dir.path().string())});

  EXPECT_EQ(outcome(opener, "reveal_item_in_dir", {{"paths", {"relative.txt"}}}), "error: Path must be absolute: relative.txt");
  // The path is absolute but nothing exists there, so this passes the check above and fails on the
  // lookup.
  EXPECT_EQ(outcome(opener, "reveal_item_in_dir", {{"paths", {item + ".missing"}}}),
            "error: Failed to reveal " + item + ".missing: No such file or directory (os error 2)");
}

}  // namespace
}  // namespace zentil::commands
