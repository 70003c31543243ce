/*
 * Tests which plugin commands the page may call, from where and with which arguments. The first
 * test compares the grant with the capability groups it is built from, the second varies the
 * caller, the third varies paths and addresses, and the last checks the pattern matcher directly.
 * The call() helper turns each case into one AccessRequest, and refusals are compared by their
 * full text.
 */
#include "access_grant.h"

#include <gtest/gtest.h>

#include <set>

#include "access_grant_data.h"

namespace zentil::commands {
namespace {

using nlohmann::json;

const std::string kOrigin = "zentil-ui://localhost";

// The defaults describe a caller that is let in: window "main", top frame, own origin. A test
// therefore names just the condition it breaks. The window label is passed twice, and args is
// handed over by address, which is valid for the length of the check.
std::expected<void, std::string> call(const AccessGrant& grant, const std::string& command, const json& args = {},
                                      const std::string& window = "main", bool top = true,
                                      const std::string& origin = kOrigin) {
  return grant.check(AccessRequest{command, window, window, top, origin, &args});
}

// The grant is made from the capability's groups: each command once, for the main window only,
// with its group's scope.
TEST(AccessGrant, HoldsEachGroupCommandOnceWithItsScope) {
  AccessGrant grant;
  std::size_t declared = 0;
  for (const auto& group : main_capability_groups()) {
    // Fresh for each group, so a repeat within one group fails while two plugins may use the same
    // command name.
    std::set<std::string> seen;
    for (const auto& command : group.commands) {
      ++declared;
      EXPECT_TRUE(seen.insert(command).second) << group.plugin << " declares " << command << " twice";
      const std::string full = "plugin:" + group.plugin + "|" + command;
      const GrantEntry* entry = grant.find(full);
      // Must stop the test on a miss, as the entry is dereferenced below.
      ASSERT_NE(entry, nullptr) << full;
      EXPECT_EQ(entry->command, full);
      EXPECT_EQ(entry->windows, std::vector<std::string>{"main"});
      EXPECT_TRUE(entry->webviews.empty());
      // Scopes are compared by address: the entry has to point at the very object that its kind
      // stands for, or at nothing when the group has no such kind.
      const AccessScope* scope = group.scope == ScopeKind::FsPaths      ? &fs_scope()
                                 : group.scope == ScopeKind::HttpUrls   ? &http_scope()
                                 : group.scope == ScopeKind::OpenerUrls ? &opener_scope()
                                                                        : nullptr;
      EXPECT_EQ(entry->scope, scope) << full;
    }
  }
  // The loop proves that each declared command is granted; equal counts prove the reverse. With
  // 100 declared commands, a grant of 101 would fail here.
  EXPECT_EQ(grant.size(), declared) << "nothing is granted beyond the groups";
  // The plugins that check paths or addresses carry their scopes.
  EXPECT_EQ(grant.find("plugin:fs|read_text_file")->scope, &fs_scope());
  // Named examples, independent of the groups: a group given the wrong kind would still agree with
  // itself in the loop above.
  EXPECT_EQ(grant.find("plugin:http|fetch")->scope, &http_scope());
  EXPECT_EQ(grant.find("plugin:opener|open_url")->scope, &opener_scope());
}

// For every plugin: a granted call passes from the main window's top frame of the app's own
// origin, and is refused from another window, a sub-frame or a foreign origin; a command of the
// same plugin outside the grant is refused.
TEST(AccessGrant, AllowsAndRefusesPerPlugin) {
  AccessGrant grant;
  // The arguments of the granted command lie within its scope, so a refusal below comes from the
  // caller and not from the path or address.
  struct Case {
    std::string granted;
    json args;
    std::string not_granted;
  };
  const std::vector<Case> cases = {
      {"plugin:app|version", {}, "plugin:app|set_app_theme"},
      {"plugin:decorum|show_snap_overlay", {}, "plugin:decorum|set_traffic_lights_inset"},
      {"plugin:deep-link|get_current", {}, "plugin:deep-link|register"},
      {"plugin:dialog|open", {}, "plugin:dialog|pick"},
      {"plugin:event|listen", {}, "plugin:event|emit_all"},
      {"plugin:fs|read_text_file", {{"path", "/etc/hosts"}}, "plugin:fs|remove"},
      {"plugin:http|fetch", {{"clientConfig", {{"url", "http://127.0.0.1:4096/global/health"}}}}, "plugin:http|fetch_all"},
      {"plugin:image|size", {}, "plugin:image|to_png"},
      {"plugin:menu|set_as_app_menu", {}, "plugin:menu|set_as_tray_menu"},
      {"plugin:notification|notify", {}, "plugin:notification|remove_listener"},
      {"plugin:opener|open_url", {{"url", "mailto:someone@example.com"}}, "plugin:opener|open_path"},
      {"plugin:os|locale", {}, "plugin:os|hostname"},
      {"plugin:path|resolve_directory", {}, "plugin:path|temp_dir"},
      {"plugin:process|restart", {}, "plugin:process|kill"},
      {"plugin:resources|close", {}, "plugin:resources|open"},
      {"plugin:shell|open", {{"path", "https://example.com"}}, "plugin:shell|execute"},
      {"plugin:store|set", {}, "plugin:store|export"},
      {"plugin:tray|new", {}, "plugin:tray|set_icon_with_as_template"},
      {"plugin:updater|check", {}, "plugin:updater|rollback"},
      {"plugin:webview|set_webview_zoom", {}, "plugin:webview|create_webview"},
      {"plugin:window|start_dragging", {}, "plugin:window|set_title"},
      {"plugin:window-state|restore_state", {}, "plugin:window-state|clear"},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(call(grant, c.granted, c.args)) << c.granted;
    // Each of the next three checks changes one condition and keeps the others valid, so each
    // refusal has a single cause: the window, the frame, then the origin.
    EXPECT_EQ(call(grant, c.granted, c.args, "settings").error(), not_allowed_text(c.granted));
    EXPECT_EQ(call(grant, c.granted, c.args, "main", false).error(), not_allowed_text(c.granted));
    EXPECT_EQ(call(grant, c.granted, c.args, "main", true, "https://evil.example").error(),
              not_allowed_text(c.granted));
    // Made by the accepted kind of caller, so it is the command alone that is refused. The text is
    // the plain ACL one, without the detail of not_allowed_text.
    EXPECT_EQ(call(grant, c.not_granted, c.args).error(), "Command " + c.not_granted + " not allowed by ACL");
  }
  // A command of a plugin that does not occur in the table gets the same plain refusal.
  EXPECT_EQ(call(grant, "plugin:clipboard-manager|read_text").error(),
            "Command plugin:clipboard-manager|read_text not allowed by ACL");
  // The application's own commands need no grant, from any window.
  EXPECT_TRUE(call(grant, "ensure_server_ready", {}, "other"));
  // The development server counts as the app's own only when configured.
  AccessGrant dev({kOrigin, "http://localhost:1420"});
  // The same call from the same origin meets two grants, so the list given to the constructor is
  // the sole difference.
  EXPECT_TRUE(call(dev, "plugin:os|arch", {}, "main", true, "http://localhost:1420"));
  EXPECT_FALSE(call(grant, "plugin:os|arch", {}, "main", true, "http://localhost:1420"));
}

// The caller is valid throughout, which leaves the arguments to decide. Refusals repeat the
// rejected value, and their wording differs between fs, http, opener and shell.
TEST(AccessGrant, ScopesOfPathsAndAddresses) {
  AccessGrant grant;
  struct Case {
    std::string command;
    json args;
    std::string refusal;  // empty: allowed
  };
  // The address sits one level down, in clientConfig.url, as the page sends it.
  const auto fetch = [](const std::string& url) { return json{{"clientConfig", {{"url", url}}}}; };
  const std::vector<Case> cases = {
      {"plugin:fs|write_text_file", {{"path", "/home/u/.config/zentil/memory/state.json"}}, ""},
      {"plugin:fs|stat", {{"path", "/"}}, ""},
      {"plugin:fs|mkdir", {{"path", "relative/dir"}}, "forbidden path: relative/dir"},
      {"plugin:fs|read_dir", json::object(), "forbidden path: "},
      {"plugin:http|fetch", fetch("http://127.0.0.1:51234/session?directory=x"), ""},
      {"plugin:http|fetch", fetch("https://api.example.com/v1/models"), ""},
      {"plugin:http|fetch", fetch("HTTPS://example.com"), ""},
      {"plugin:http|fetch", fetch("ftp://example.com/file"), "url not allowed on the configured scope: ftp://example.com/file"},
      {"plugin:http|fetch", fetch("file:///etc/passwd"), "url not allowed on the configured scope: file:///etc/passwd"},
      {"plugin:http|fetch_send", {{"rid", 1}}, ""},
      {"plugin:opener|open_url", {{"url", "tel:123"}}, ""},
      {"plugin:opener|open_url", {{"url", "https://zentil.ai"}}, ""},
      {"plugin:opener|open_url", {{"url", "javascript:alert(1)"}}, "Not allowed to open url javascript:alert(1)"},
      {"plugin:opener|open_url", {{"url", "file:///etc"}}, "Not allowed to open url file:///etc"},
      {"plugin:opener|reveal_item_in_dir", {{"paths", {"/home/u/a.txt"}}}, ""},
      {"plugin:shell|open", {{"path", "mailto:a@b.c"}}, ""},
      {"plugin:shell|open", {{"path", "https://"}}, "Not allowed to open path https://"},
      {"plugin:shell|open", {{"path", "smb://host/share"}}, "Not allowed to open path smb://host/share"},
  };
  for (const auto& c : cases) {
    auto r = call(grant, c.command, c.args);
    if (c.refusal.empty())
      EXPECT_TRUE(r) << c.command << " " << c.args.dump() << ": " << (r ? "" : r.error());
    else
      EXPECT_EQ(r ? std::string("allowed") : r.error(), c.refusal) << c.args.dump();
  }
}

// The last argument tells whether "/" separates. With true, as for paths, a single star stops at
// it and a double star crosses it; with false, as for addresses, a single star crosses it too.
TEST(GlobMatch, StarsAndSeparators) {
  EXPECT_TRUE(glob_match("**", "/any/where", true));
  EXPECT_TRUE(glob_match("/home/*", "/home/u", true));
  // The star can take "u" but not "u/x"; the next line needs the double star for that.
  EXPECT_FALSE(glob_match("/home/*", "/home/u/x", true));
  EXPECT_TRUE(glob_match("/home/**", "/home/u/x", true));
  EXPECT_TRUE(glob_match("http://*:*/*", "http://127.0.0.1:80/a/b", false));
  EXPECT_FALSE(glob_match("https://*", "http://x", false));
  EXPECT_TRUE(glob_match("a?c", "abc", true));
}

}  // namespace
}  // namespace zentil::commands
