/*
 * Checks the plugins that answer from the machine itself: folders and path arithmetic, system and
 * application facts, and file access. Calls go straight to a plugin's run, and outcome turns value
 * or error into one string, so both fit in the same tables. The path and locale tests change the
 * process environment through ScopedEnv; the file tests work in a temporary folder under an access
 * scope. Expected names and error numbers are those of Linux.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>

#include "plain_plugins/base64.h"
#include "plain_plugins/fs_plugin.h"
#include "plain_plugins/info_plugins.h"
#include "plain_plugins/path_plugin.h"
#include "temp_dir.h"

namespace zentil::commands {
namespace {

using nlohmann::json;

// Sets environment variables for one test and puts the old values back.
class ScopedEnv {
 public:
  // The old value is copied before the change, because setenv may invalidate the pointer from
  // getenv. An empty optional means the variable was not set, which differs from being set to an
  // empty text.
  void set(const std::string& name, const std::string& value) {
    const char* old = std::getenv(name.c_str());
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    ::setenv(name.c_str(), value.c_str(), 1);
  }
  void unset(const std::string& name) {
    const char* old = std::getenv(name.c_str());
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    ::unsetenv(name.c_str());
  }
  // Goes backwards so that a variable changed twice ends at its first value: with LANG going from
  // a to b to c, the saved values are a, b, and restoring b and then a leaves a.
  ~ScopedEnv() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second) ::setenv(it->first.c_str(), it->second->c_str(), 1);
      else ::unsetenv(it->first.c_str());
    }
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// The scope is passed as a pointer; null means that no scope was granted, and the file plugin then
// refuses the path.
CommandResult run(ImmediateCommandGroup& plugin, const std::string& command, json args, const AccessScope* scope = nullptr) {
  return plugin.run(PluginCall{command, std::move(args), scope, "main"});
}

// A text value keeps its JSON quotes, so it cannot be mistaken for an error.
std::string outcome(const CommandResult& r) { return r ? r->dump() : "error: " + r.error(); }

TEST(PathPlugin, FoldersAndPathArithmetic) {
  test::TempDir home;
  ScopedEnv env;
  env.set("HOME", home.path().string());
  // With this unset, the configuration folder falls back to .config under HOME, which is also
  // where the user-dirs file below is found. The runtime folder has no such fallback and gives an
  // error.
  env.unset("XDG_CONFIG_HOME");
  env.set("XDG_DATA_HOME", (home.path() / "data").string());
  env.unset("XDG_RUNTIME_DIR");
  // Names the documents folder only, so download has to come out as the default "Downloads". The
  // $HOME inside the value must be expanded.
  test::write_file(home.path() / ".config" / "user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n");
  AppIdentity app;
  app.resource_dir = "/opt/zentil";
  PathPlugin plugin(app);
  const std::string h = home.path().string();
  const auto quoted = [](const std::string& s) { return json(s).dump(); };

  // Joining "/a/b", "../c" and "d/" gives "/a/b/../c/d/", which normalizes to "/a/c/d"; an
  // absolute later part such as "/etc" replaces what came before. extname takes the last extension
  // without its dot, so "c.tar.gz" gives "gz".
  const std::vector<std::tuple<std::string, json, std::string>> cases = {
      {"resolve_directory", {{"directory", "home"}}, quoted(h)},
      {"resolve_directory", {{"directory", "appData"}}, quoted(h + "/data/ai.zentil.desktop")},
      {"resolve_directory", {{"directory", "appConfig"}, {"path", "a/../b"}}, quoted(h + "/.config/ai.zentil.desktop/b")},
      {"resolve_directory", {{"directory", "document"}}, quoted(h + "/Dokumente")},
      {"resolve_directory", {{"directory", "download"}}, quoted(h + "/Downloads")},
      {"resolve_directory", {{"directory", "resource"}}, quoted("/opt/zentil")},
      {"resolve_directory", {{"directory", "runtime"}}, "error: Failed to resolve the runtime folder"},
      {"resolve_directory", {{"directory", "nowhere"}}, "error: Unknown base directory: nowhere"},
      {"join", {{"paths", {"/a/b", "../c", "d/"}}}, quoted("/a/c/d")},
      {"join", {{"paths", {"/a", "/etc"}}}, quoted("/etc")},
      {"normalize", {{"path", "/a/./b//c/.."}}, quoted("/a/b")},
      {"normalize", {{"path", ""}}, quoted(".")},
      {"dirname", {{"path", "/a/b/c.txt"}}, quoted("/a/b")},
      {"dirname", {{"path", "/"}}, quoted("/")},
      {"dirname", {{"path", "file"}}, "error: Path has no parent: file"},
      {"basename", {{"path", "/a/b/c.txt"}}, quoted("c.txt")},
      {"basename", {{"path", "/a/b/c.txt"}, {"ext", ".txt"}}, quoted("c")},
      {"extname", {{"path", "/a/b/c.tar.gz"}}, quoted("gz")},
      {"extname", {{"path", "/a/b/c"}}, "error: Path has no extension: /a/b/c"},
      {"is_absolute", {{"path", "/x"}}, "true"},
      {"is_absolute", {{"path", "x"}}, "false"},
      {"normalize", {{"path", 5}}, "error: invalid args `path` for command `normalize`: invalid type: integer `5`, expected a string"},
  };
  for (const auto& [command, args, expected] : cases)
    EXPECT_EQ(outcome(run(plugin, command, args)), expected) << command << " " << args.dump();
  auto resolved = run(plugin, "resolve", {{"paths", {"x", "y"}}});
  ASSERT_TRUE(resolved);
  // The full path depends on where the test runs, so only its being absolute is checked.
  EXPECT_TRUE(std::filesystem::path(resolved->get<std::string>()).is_absolute());
}

TEST(InfoPlugins, SystemAndApplicationFacts) {
  // The encoding after "." and the modifier after "@" are dropped and "_" becomes "-". "C" and
  // "POSIX" name no language, so they give no tag.
  const std::vector<std::pair<std::string, std::optional<std::string>>> locales = {
      {"zh_CN.UTF-8", "zh-CN"}, {"en_US", "en-US"}, {"de_DE@euro", "de-DE"}, {"C.UTF-8", std::nullopt},
      {"POSIX", std::nullopt}, {"", std::nullopt}};
  for (const auto& [posix, tag] : locales) EXPECT_EQ(locale_tag(posix), tag) << posix;

  OsPlugin os;
  EXPECT_EQ(outcome(run(os, "platform", {})), "\"linux\"");
  EXPECT_EQ(outcome(run(os, "os_type", {})), "\"linux\"");
  EXPECT_EQ(outcome(run(os, "family", {})), "\"unix\"");
  EXPECT_EQ(outcome(run(os, "exe_extension", {})), "\"\"");
  // The value depends on the machine the test is built for.
  EXPECT_FALSE(run(os, "arch", {})->get<std::string>().empty());
  {
    ScopedEnv env;
    // LC_ALL and LC_MESSAGES take precedence over LANG, so both must be gone for LANG to decide.
    env.unset("LC_ALL");
    env.unset("LC_MESSAGES");
    env.set("LANG", "zh_CN.UTF-8");
    EXPECT_EQ(outcome(run(os, "locale", {})), "\"zh-CN\"");
  }
  AppPlugin app{AppIdentity{}};
  EXPECT_EQ(outcome(run(app, "name", {})), "\"Zentil\"");
  // Comes from the defaults of AppIdentity, so a new version there has to be repeated here.
  EXPECT_EQ(outcome(run(app, "version", {})), "\"0.1.24\"");
  EXPECT_EQ(outcome(run(app, "identifier", {})), "\"ai.zentil.desktop\"");
  EXPECT_EQ(outcome(run(app, "hide", {})), "error: Command plugin:app|hide not found");
}

class FsPluginTest : public ::testing::Test {
 protected:
  // Uses the wide scope below; a test that needs another scope calls run itself.
  CommandResult call(const std::string& command, json args) { return run(plugin, command, std::move(args), &scope); }
  std::string at(const std::string& rel) { return (dir.path() / rel).string(); }

  test::TempDir dir;
  FsPlugin plugin;
  // One path entry matching any absolute path, and an empty second list. Relative paths are
  // refused even so.
  AccessScope scope{{{{"path", "**"}}}, {}};
};

TEST_F(FsPluginTest, MemoryStateFileRoundTrip) {
  // The page's memory switch: make the folder, read (missing), write, read back.
  const auto folder = at(".config/zentil/memory");
  // recursive creates the missing parents too. Without it, as in the last call of this test, a
  // folder that already exists is an error.
  EXPECT_EQ(outcome(call("mkdir", {{"path", folder}, {"options", {{"recursive", true}}}})), "null");
  EXPECT_EQ(outcome(call("read_text_file", {{"path", folder + "/state.json"}})),
            "error: Failed to read file " + folder + "/state.json: No such file or directory (os error 2)");
  EXPECT_EQ(outcome(call("write_text_file", {{"path", folder + "/state.json"}, {"data", "{\n  \"memoryEnabled\": true\n}"}})), "null");
  EXPECT_EQ(outcome(call("read_text_file", {{"path", folder + "/state.json"}})), json("{\n  \"memoryEnabled\": true\n}").dump());
  EXPECT_EQ(outcome(call("mkdir", {{"path", folder}})), "error: Failed to create directory " + folder + ": File exists (os error 17)");
}

TEST_F(FsPluginTest, BytesAppendsListingAndMetadata) {
  // The length is given because the text starts with a zero byte, where a plain C string would
  // end. The bytes are not valid UTF-8, so they travel through JSON as base64.
  const std::string bytes("\x00\x01\xff\xfe zip", 8);
  EXPECT_EQ(outcome(call("write_file", {{"path", at("a.bin")}, {"data", base64_encode(bytes)}})), "null");
  EXPECT_EQ(*base64_decode(call("read_file", {{"path", at("a.bin")}})->get<std::string>()), bytes);
  call("write_text_file", {{"path", at("log.txt")}, {"data", "one\n"}});
  // Without append, this write would replace "one".
  call("write_text_file", {{"path", at("log.txt")}, {"data", "two\n"}, {"options", {{"append", true}}}});
  EXPECT_EQ(test::read_file(at("log.txt")), "one\ntwo\n");
  EXPECT_EQ(outcome(call("write_text_file", {{"path", at("log.txt")}, {"data", "x"}, {"options", {{"createNew", true}}}})),
            "error: Failed to write file " + at("log.txt") + ": File exists (os error 17)");

  // A rewrite keeps the file's permissions.
  ::chmod(at("log.txt").c_str(), 0600);
  call("write_text_file", {{"path", at("log.txt")}, {"data", "new"}});
  struct stat st{};
  ::stat(at("log.txt").c_str(), &st);
  // The mask drops the file type bits and leaves the permissions.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(test::read_file(at("log.txt")), "new");

  std::filesystem::create_directory(at("sub"));
  auto listing = call("read_dir", {{"path", dir.path().string()}});
  ASSERT_TRUE(listing);
  // A map, because the order of a folder listing is not fixed. Comparing it whole also shows that
  // the writes left no extra files behind.
  std::map<std::string, bool> is_dir;
  for (const auto& e : *listing) is_dir[e["name"].get<std::string>()] = e["isDirectory"].get<bool>();
  EXPECT_EQ(is_dir, (std::map<std::string, bool>{{"a.bin", false}, {"log.txt", false}, {"sub", true}}));

  auto meta = call("stat", {{"path", at("a.bin")}});
  ASSERT_TRUE(meta);
  EXPECT_EQ((*meta)["size"], 8);
  EXPECT_EQ((*meta)["isFile"], true);
  // The time itself depends on the clock, so only its type is checked.
  EXPECT_TRUE((*meta)["mtime"].is_number());
}

TEST_F(FsPluginTest, RefusesPathsOutsideTheScope) {
  EXPECT_EQ(outcome(call("read_text_file", {{"path", "relative.txt"}})), "error: forbidden path: relative.txt");
  EXPECT_EQ(outcome(run(plugin, "read_text_file", {{"path", at("x")}})), "error: forbidden path: " + at("x"));
  // As text, "allowed/../escape.txt" starts with the permitted folder, but it leads to a file
  // beside it. Matching the unresolved path against the pattern would let the write through.
  AccessScope narrow{{{{"path", dir.path().string() + "/allowed/**"}}}, {}};
  EXPECT_EQ(outcome(run(plugin, "write_text_file", {{"path", at("allowed/../escape.txt")}, {"data", "x"}}, &narrow)),
            "error: forbidden path: " + at("allowed/../escape.txt"));
  // The refusal has to come before the file is created, which the error text alone does not show.
  EXPECT_FALSE(std::filesystem::exists(at("escape.txt")));
  EXPECT_EQ(outcome(call("read_text_file", {{"path", 1}})),
            "error: invalid args `path` for command `read_text_file`: invalid type: integer `1`, expected a string");
}

}  // namespace
}  // namespace zentil::commands
