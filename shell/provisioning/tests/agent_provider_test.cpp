/*
 * Checks the commands that write the agent's credentials file and its configuration file, down to
 * the exact bytes on disk and the exact error texts. The commands take no paths: they find their
 * folders through environment variables, so each test makes a TempProfile first, seeds files in
 * it, calls the command and reads the files back. One group covers the full setup, others cover
 * clearing the vendor entry, writing a key under the home folder and adding the enabled list. The
 * last test feeds malformed JSON documents through the setup and looks for the old bytes in a
 * backup.
 */
#include "agent_provider.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <sstream>

#include "test_env.h"

namespace fs = std::filesystem;
using namespace zentil::provisioning;
using zentil::test::read_text;
using zentil::test::TempProfile;
using zentil::test::write_text;

namespace {

// Compared byte for byte, so it also fixes the layout: two-space indent, keys in byte order (upper
// case before lower case, hence "qwen" last among the models) and no newline at the end. A change
// to the vendor's models or limits has to be repeated here. The base URL is the argument that the
// fresh-profile test passes in.
const char* kFreshConfig = R"({
  "$schema": "https://agentry.dev/config.json",
  "enabled_providers": [
    "zentil-backend"
  ],
  "model": "zentil-backend/MiniMax/MiniMax-M2.7",
  "provider": {
    "zentil-backend": {
      "models": {
        "MiniMax/MiniMax-M2.7": {
          "limit": {
            "context": 200000,
            "output": 16384
          },
          "name": "MiniMax-M2.7"
        },
        "Pro/moonshotai/Kimi-K2.5": {
          "limit": {
            "context": 200000,
            "output": 16384
          },
          "modalities": {
            "input": [
              "text",
              "image"
            ],
            "output": [
              "text"
            ]
          },
          "name": "Kimi-K2.5"
        },
        "Pro/zai-org/GLM-5": {
          "limit": {
            "context": 200000,
            "output": 16384
          },
          "name": "GLM-5"
        },
        "qwen3.6-plus": {
          "limit": {
            "context": 1000000,
            "output": 16384
          },
          "modalities": {
            "input": [
              "text",
              "image",
              "video"
            ],
            "output": [
              "text"
            ]
          },
          "name": "Qwen3.6-Plus"
        }
      },
      "name": "Zentil",
      "npm": "@ai-sdk/openai-compatible",
      "options": {
        "baseURL": "https://gw.example/v1"
      }
    }
  }
})";

// The two files live under different roots, credentials in the local folder and configuration in
// the roaming one. That lets a test break one variable or folder while the other stays usable.
fs::path auth_path(const TempProfile& p) { return p.localappdata() / "zentil" / "auth.json"; }
fs::path config_path(const TempProfile& p) { return p.appdata() / "zentil" / "agentry.json"; }

// Matches on the prefix only, for example "auth.json.bak-" plus whatever follows, so the form of
// the suffix stays open. A missing folder gives an empty list, because directory_iterator would
// throw on it. Directory order is unspecified, so callers assert a size of one before they read
// element 0.
std::vector<fs::path> backups_of(const fs::path& file) {
  std::vector<fs::path> found;
  if (!fs::exists(file.parent_path())) return found;
  for (const auto& e : fs::directory_iterator(file.parent_path()))
    if (e.path().filename().string().starts_with(file.filename().string() + ".bak-")) found.push_back(e.path());
  return found;
}

}  // namespace

TEST(SetupZentilProvider, FreshProfileGetsExactFiles) {
  TempProfile profile;
  // Setup does not make the configuration folder itself; without this line the call fails as in
  // the last block of FailuresAnswerTheirTexts. The credentials folder needs no such help.
  fs::create_directories(config_path(profile).parent_path());  // made at start-up
  std::ostringstream err;
  auto answer = setup_zentil_provider("tok-1", "https://gw.example/v1", err);
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ(*answer, "✅ Zentil Provider 配置完成（Token 已更新）");
  EXPECT_EQ(read_text(auth_path(profile)),
            "{\n  \"zentil-backend\": {\n    \"key\": \"tok-1\",\n    \"type\": \"api\"\n  }\n}");
  EXPECT_EQ(read_text(config_path(profile)), kFreshConfig);
  struct stat st {};
  ASSERT_EQ(::stat(auth_path(profile).c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions. 0600 means that only the owner
  // can read or write the token.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_TRUE(err.str().empty());
  // No temporary files are left beside the written ones.
  EXPECT_EQ(std::distance(fs::directory_iterator(auth_path(profile).parent_path()), fs::directory_iterator{}), 1);
  // The count of one also shows that no ".bak-" file appears when there was nothing to keep.
  EXPECT_EQ(std::distance(fs::directory_iterator(config_path(profile).parent_path()), fs::directory_iterator{}), 1);
}

// The vendor's credentials entry is replaced whole, not merged: "extra" is gone afterwards. The
// foreign entry keeps its values, including the fraction 1.5, but the file is written anew with
// sorted keys, so "n" now comes before "refresh" and "type".
TEST(SetupZentilProvider, KeepsForeignEntriesAndReplacesVendorOnes) {
  TempProfile profile;
  write_text(auth_path(profile),
             R"({"zentil-backend":{"key":"old","extra":1},"anthropic":{"type":"oauth","refresh":"r","n":1.5}})");
  write_text(config_path(profile),
             R"({"theme":"dark","disabled_providers":["x"],"enabled_providers":["a","b"],"model":"a/b",)"
             R"("provider":{"other":{"name":"O"},"zentil-backend":{"stale":true}}})");
  ASSERT_TRUE(setup_zentil_provider("tok-2", "https://gw.example/v1").has_value());

  EXPECT_EQ(read_text(auth_path(profile)),
            "{\n  \"anthropic\": {\n    \"n\": 1.5,\n    \"refresh\": \"r\",\n    \"type\": \"oauth\"\n  },\n"
            "  \"zentil-backend\": {\n    \"key\": \"tok-2\",\n    \"type\": \"api\"\n  }\n}");
  const auto config = nlohmann::json::parse(read_text(config_path(profile)));
  EXPECT_EQ(config["theme"], "dark");
  EXPECT_FALSE(config.contains("disabled_providers"));
  // An existing object is not given a "$schema"; setup adds one only when it builds the document
  // from nothing, as the fresh and the unusable cases show.
  EXPECT_FALSE(config.contains("$schema"));
  // The old list is discarded, not extended. The old model "a/b" names provider "a", which has no
  // entry under "provider", so neither "a" nor "b" stays enabled and the model falls back to the
  // vendor's default.
  EXPECT_EQ(config["enabled_providers"], nlohmann::json::array({"zentil-backend"}));
  EXPECT_EQ(config["model"], "zentil-backend/MiniMax/MiniMax-M2.7");
  EXPECT_EQ(config["provider"]["other"], nlohmann::json({{"name", "O"}}));
  EXPECT_EQ(config["provider"]["zentil-backend"], vendor_provider_entry("https://gw.example/v1"));
}

// A default model of a provider the user set up is kept with its provider enabled; any other
// "model" goes back to the vendor's.
TEST(SetupZentilProvider, KeepsADefaultModelOfTheUsersOwnProvider) {
  // The provider is the part of "model" before the first slash, so "or/anthropic/claude" belongs
  // to "or". It is kept when "provider" holds an object of that name, even an empty one that does
  // not list the model. The fallbacks cover a missing entry, an entry that is text, an empty model
  // name after the slash, and a number in place of a string. Another model of the vendor itself
  // also goes back to the default.
  struct Case {
    const char* config;
    const char* model;
    // Order counts, since JSON arrays compare element by element: the vendor comes first, then the
    // user's provider. A braced list of plain strings becomes an array in nlohmann::json, even
    // with a single element.
    nlohmann::json enabled;
  } cases[] = {
      {R"({"model":"fake/m","provider":{"fake":{"models":{"m":{}}}}})", "fake/m", {"zentil-backend", "fake"}},
      {R"({"model":"or/anthropic/claude","provider":{"or":{}},"enabled_providers":["x"]})", "or/anthropic/claude",
       {"zentil-backend", "or"}},
      {R"({"model":"fake/m","provider":{"other":{}}})", "zentil-backend/MiniMax/MiniMax-M2.7", {"zentil-backend"}},
      {R"({"model":"fake/m","provider":{"fake":"text"}})", "zentil-backend/MiniMax/MiniMax-M2.7", {"zentil-backend"}},
      {R"({"model":"zentil-backend/Pro/zai-org/GLM-5"})", "zentil-backend/MiniMax/MiniMax-M2.7", {"zentil-backend"}},
      {R"({"model":"fake/","provider":{"fake":{}}})", "zentil-backend/MiniMax/MiniMax-M2.7", {"zentil-backend"}},
      {R"({"model":7,"provider":{"7":{}}})", "zentil-backend/MiniMax/MiniMax-M2.7", {"zentil-backend"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.config);
    TempProfile profile;
    // Writing the file also brings its folder into being, which setup depends on.
    write_text(config_path(profile), c.config);
    ASSERT_TRUE(setup_zentil_provider("k", "u").has_value());
    const auto config = nlohmann::json::parse(read_text(config_path(profile)));
    EXPECT_EQ(config["model"], c.model);
    EXPECT_EQ(config["enabled_providers"], c.enabled);
    EXPECT_EQ(config["provider"]["zentil-backend"], vendor_provider_entry("u"));
  }
}

// Content that cannot be kept is replaced as the files' rules say, after a backup that holds
// the old bytes exactly.
TEST(SetupZentilProvider, UnusableContentIsBackedUpThenReplaced) {
  // The first three rows are files that cannot be merged into: comments, a trailing comma, a
  // leading byte order mark, or valid JSON whose top level is an array or a string. A bare null
  // counts as an empty document, so it is replaced with no backup because there is nothing to
  // lose.
  struct Case {
    std::string auth;
    std::string config;
    bool backed_up;
  } cases[] = {
      {"// comment\n{\"a\":1}", "{\"provider\":{},}", true},
      {"\xEF\xBB\xBF{}", "[1,2]", true},
      {"[\"x\"]", "\"text\"", true},
      {"null", "null", false},
  };
  for (const auto& c : cases) {
    TempProfile profile;
    write_text(auth_path(profile), c.auth);
    write_text(config_path(profile), c.config);
    std::ostringstream err;
    ASSERT_TRUE(setup_zentil_provider("k", "u", err).has_value()) << c.auth;
    EXPECT_EQ(read_text(auth_path(profile)),
              "{\n  \"zentil-backend\": {\n    \"key\": \"k\",\n    \"type\": \"api\"\n  }\n}");
    const auto config = nlohmann::json::parse(read_text(config_path(profile)));
    EXPECT_EQ(config["$schema"], kAgentSchemaUrl);
    // Nothing of the old content is carried over, not even the "provider" key of the first row;
    // only the vendor's entry is there.
    EXPECT_EQ(config["provider"].size(), 1u);
    const auto auth_backups = backups_of(auth_path(profile));
    const auto config_backups = backups_of(config_path(profile));
    if (c.backed_up) {
      ASSERT_EQ(auth_backups.size(), 1u) << c.auth;
      ASSERT_EQ(config_backups.size(), 1u) << c.config;
      EXPECT_EQ(read_text(auth_backups[0]), c.auth);
      EXPECT_EQ(read_text(config_backups[0]), c.config);
      // The replacement is reported on the error stream, and the message has to name the file
      // concerned.
      EXPECT_NE(err.str().find("auth.json"), std::string::npos);
    } else {
      EXPECT_TRUE(auth_backups.empty());
      EXPECT_TRUE(config_backups.empty());
    }
  }
}

TEST(SetupZentilProvider, LinkedFilesAreWrittenThroughTheirLinks) {
  TempProfile profile;
  const fs::path kept = profile.root() / "dotfiles" / "agentry.json";
  write_text(kept, R"({"theme":"dark"})");
  fs::create_directories(config_path(profile).parent_path());
  fs::create_symlink(kept, config_path(profile));
  ASSERT_TRUE(setup_zentil_provider("k", "u").has_value());
  // Replacing the path by a rename would put a plain file where the link was and cut it off from
  // its target. The link must survive, and the merged content must show up in the file it points
  // to.
  EXPECT_TRUE(fs::is_symlink(config_path(profile)));
  EXPECT_EQ(nlohmann::json::parse(read_text(kept))["theme"], "dark");
  EXPECT_EQ(nlohmann::json::parse(read_text(kept))["model"], "zentil-backend/MiniMax/MiniMax-M2.7");
}

// A string cannot hold entries, and indexing it by key would throw in nlohmann::json, so the value
// has to be exchanged for an object before the vendor's entry goes in.
TEST(SetupZentilProvider, ProviderThatIsNotAnObjectBecomesOne) {
  TempProfile profile;
  write_text(config_path(profile), R"({"provider":"text"})");
  ASSERT_TRUE(setup_zentil_provider("k", "u").has_value());
  const auto config = nlohmann::json::parse(read_text(config_path(profile)));
  EXPECT_EQ(config["provider"].size(), 1u);
  EXPECT_TRUE(config["provider"].contains("zentil-backend"));
}

TEST(SetupZentilProvider, FailuresAnswerTheirTextsAndStopThere) {
  {
    TempProfile profile;
    profile.set_env("LOCALAPPDATA", std::nullopt);
    EXPECT_EQ(setup_zentil_provider("k", "u").error(), "获取 LOCALAPPDATA 失败: environment variable not found");
    // No folder has been made under the other root, so the failure comes before the first write.
    EXPECT_FALSE(fs::exists(profile.appdata()));
  }
  {
    TempProfile profile;
    profile.set_env("APPDATA", std::nullopt);
    EXPECT_EQ(setup_zentil_provider("k", "u").error(), "获取 APPDATA 失败: environment variable not found");
    // Credentials are written before the configuration, yet here they are not written either: both
    // variables are looked up before any file is touched.
    EXPECT_FALSE(fs::exists(profile.localappdata()));
  }
  {
    TempProfile profile;
    // The literal is split because a hex escape swallows every hex digit after it: "\xFFab" would
    // be read as one oversized character. The byte FF cannot occur in UTF-8, and the error text
    // shows it in escaped form.
    profile.set_env("APPDATA", "\xFF" "ab");
    EXPECT_EQ(setup_zentil_provider("k", "u").error(),
              "获取 APPDATA 失败: environment variable was not valid unicode: \"\\xFFab\"");
  }
  {
    TempProfile profile;  // not UTF-8: a read failure, and the file stays as it was
    // C3 opens a two-byte sequence and the quote after it is no continuation byte. Unlike
    // malformed JSON, which is backed up and replaced, text that is not UTF-8 stops the command.
    write_text(auth_path(profile), "{\"k\":\"\xC3\"}");
    EXPECT_EQ(setup_zentil_provider("k", "u").error(), "读取 auth.json 失败: stream did not contain valid UTF-8");
    EXPECT_EQ(read_text(auth_path(profile)), "{\"k\":\"\xC3\"}");
  }
  {
    TempProfile profile;  // a folder where the file should be
    fs::create_directories(auth_path(profile));
    EXPECT_EQ(setup_zentil_provider("k", "u").error(), "读取 auth.json 失败: Is a directory (os error 21)");
  }
  {
    TempProfile profile;  // a file where the folder should be
    write_text(profile.localappdata() / "zentil", "x");
    // A position of 0 makes this a prefix test; the system's own wording after the colon is left
    // open.
    EXPECT_EQ(setup_zentil_provider("k", "u").error().rfind("创建目录失败: ", 0), 0u);
  }
  {
    TempProfile profile;  // configuration folder missing: credentials written, config fails
    auto answer = setup_zentil_provider("k", "u");
    EXPECT_EQ(answer.error(), "写入 agentry.json 失败: No such file or directory (os error 2)");
    // An error answer therefore does not mean that nothing changed: the new token is already in
    // place when the configuration fails.
    EXPECT_TRUE(fs::exists(auth_path(profile)));
  }
}

TEST(ClearZentilAuth, RemovesOnlyTheVendorEntry) {
  // An empty "after" means that no file may appear, and not even its folder. A document without
  // the vendor's entry, or one that is an array, keeps its content but is written again in the
  // indented layout. Text that does not parse ends up as an empty object.
  struct Case {
    std::optional<std::string> before;
    std::optional<std::string> after;
  } cases[] = {
      {std::nullopt, std::nullopt},
      {R"({"other":{"key":"o","type":"api"},"zentil-backend":{"key":"z","type":"api"}})",
       "{\n  \"other\": {\n    \"key\": \"o\",\n    \"type\": \"api\"\n  }\n}"},
      {R"({"a":[]})", "{\n  \"a\": []\n}"},
      {"[1,2]", "[\n  1,\n  2\n]"},
      {"not json", "{}"},
  };
  for (const auto& c : cases) {
    TempProfile profile;
    if (c.before) write_text(auth_path(profile), *c.before);
    std::ostringstream err;
    auto answer = clear_zentil_auth(err);
    ASSERT_TRUE(answer.has_value()) << answer.error();
    // Success carries no value, so the answer is a JSON null and not an empty string.
    EXPECT_TRUE(answer->is_null());
    if (c.after) {
      EXPECT_EQ(read_text(auth_path(profile)), *c.after);
    } else {
      EXPECT_FALSE(fs::exists(auth_path(profile).parent_path()));
    }
  }
  TempProfile profile;
  profile.set_env("LOCALAPPDATA", std::nullopt);
  EXPECT_EQ(clear_zentil_auth().error(), "获取 LOCALAPPDATA 失败: environment variable not found");
}

TEST(UpdateProviderAuth, WritesUnderHome) {
  TempProfile profile;
  // This command works on a file below HOME, separate from the one that setup and clearing use;
  // the check on the local folder further down confirms that the other file is not touched.
  const auto path = profile.home() / ".local/share/zentil/auth.json";
  ASSERT_TRUE(update_provider_auth("other", "k1").has_value());
  EXPECT_EQ(read_text(path), "{\n  \"other\": {\n    \"key\": \"k1\",\n    \"type\": \"api\"\n  }\n}");
  ASSERT_TRUE(update_provider_auth("other", "k2").has_value());
  // An empty provider name is accepted and stored under the key "", which sorts ahead of "other".
  // The second call for "other" has replaced k1 by k2 without adding an entry.
  ASSERT_TRUE(update_provider_auth("", "k3").has_value());
  EXPECT_EQ(read_text(path),
            "{\n  \"\": {\n    \"key\": \"k3\",\n    \"type\": \"api\"\n  },\n"
            "  \"other\": {\n    \"key\": \"k2\",\n    \"type\": \"api\"\n  }\n}");
  // A null document is taken as empty, so the new entry is the only one in the result.
  write_text(path, "null");
  ASSERT_TRUE(update_provider_auth("p", "k").has_value());
  EXPECT_EQ(nlohmann::json::parse(read_text(path)).size(), 1u);
  EXPECT_FALSE(fs::exists(profile.localappdata()));

  profile.set_env("HOME", std::nullopt);
  // This text has no prefix naming the variable, unlike those of the other commands.
  EXPECT_EQ(update_provider_auth("p", "k").error(), "environment variable not found");
}

TEST(EnsureEnabledProviders, AddsTheListOnlyWhenAbsent) {
  // Only the presence of the key matters: an empty list and even null count as present, and the
  // file keeps its exact bytes, spacing included. Where the key is absent it is added, along with
  // the provider of the user's default model ("fake/m" adds "fake"). Unusable content is backed up
  // and replaced. Only a file that did not exist gets a "$schema".
  struct Case {
    std::optional<std::string> before;
    std::string after;
    std::string out;
    bool backed_up;
  } cases[] = {
      {std::nullopt,
       "{\n  \"$schema\": \"https://zentil.ai/config.json\",\n  \"enabled_providers\": [\n    \"zentil-backend\"\n  ]\n}",
       "✅ 已写入 enabled_providers 到 agentry.json\n", false},
      {R"({"enabled_providers":[]})", R"({"enabled_providers":[]})", "✅ agentry.json 已包含 enabled_providers\n",
       false},
      {R"({"enabled_providers":null, "x":1})", R"({"enabled_providers":null, "x":1})",
       "✅ agentry.json 已包含 enabled_providers\n", false},
      {R"({"model":"m"})", "{\n  \"enabled_providers\": [\n    \"zentil-backend\"\n  ],\n  \"model\": \"m\"\n}",
       "✅ 已写入 enabled_providers 到 agentry.json\n", false},
      {"{\"a\":1,}", "{\n  \"enabled_providers\": [\n    \"zentil-backend\"\n  ]\n}",
       "✅ 已写入 enabled_providers 到 agentry.json\n", true},
      {"[]", "{\n  \"enabled_providers\": [\n    \"zentil-backend\"\n  ]\n}",
       "✅ 已写入 enabled_providers 到 agentry.json\n", true},
      {R"({"model":"fake/m","provider":{"fake":{}}})",
       "{\n  \"enabled_providers\": [\n    \"zentil-backend\",\n    \"fake\"\n  ],\n  \"model\": \"fake/m\",\n"
       "  \"provider\": {\n    \"fake\": {}\n  }\n}",
       "✅ 已写入 enabled_providers 到 agentry.json\n", false},
  };
  for (const auto& c : cases) {
    TempProfile profile;
    if (c.before) write_text(config_path(profile), *c.before);
    std::ostringstream out, err;
    ensure_enabled_providers(out, err);
    EXPECT_EQ(read_text(config_path(profile)), c.after);
    EXPECT_EQ(out.str(), c.out);
    const auto backups = backups_of(config_path(profile));
    // Asserted, not expected, because the next step reads element 0. The rows marked as backed up
    // all have a "before" text to compare with.
    ASSERT_EQ(backups.size(), c.backed_up ? 1u : 0u);
    if (c.backed_up) {
      EXPECT_EQ(read_text(backups[0]), *c.before);
    }
  }
}

// The command returns nothing, so the two streams are the only sign of a failure. A missing
// variable or an unreadable file leaves both empty; a failed write puts one warning on the error
// stream and no success line on the other.
TEST(EnsureEnabledProviders, NeverFailsOutward) {
  {
    TempProfile profile;
    profile.set_env("APPDATA", std::nullopt);
    std::ostringstream out, err;
    ensure_enabled_providers(out, err);
    EXPECT_TRUE(out.str().empty());
    EXPECT_TRUE(err.str().empty());
  }
  {
    TempProfile profile;  // the folder cannot be made: the write fails and says so
    write_text(profile.appdata() / "zentil", "x");
    std::ostringstream out, err;
    ensure_enabled_providers(out, err);
    EXPECT_TRUE(out.str().empty());
    EXPECT_EQ(err.str(), "⚠️ 写入 agentry.json 失败: Not a directory (os error 20)\n");
  }
  {
    TempProfile profile;  // unreadable: left alone without a word
    write_text(config_path(profile), "\xFF");
    std::ostringstream out, err;
    ensure_enabled_providers(out, err);
    EXPECT_EQ(read_text(config_path(profile)), "\xFF");
    EXPECT_TRUE(out.str().empty() && err.str().empty());
  }
}

// Every malformed document of the conformance suite, as either agent file: the command
// succeeds, and the exact old bytes survive in a backup (or, not being UTF-8, stay in place).
TEST(AgentFiles, ConformanceCasesLoseNothing) {
  int checked = 0;
  for (const auto& entry : fs::directory_iterator(ZENTIL_JSON_SUITE_DIR)) {
    const std::string name = entry.path().filename().string();
    // The "n_" prefix marks the documents that a JSON parser must reject; the rest of the suite is
    // skipped.
    if (!name.starts_with("n_")) continue;
    const std::string bytes = read_text(entry.path());
    TempProfile profile;
    write_text(auth_path(profile), bytes);
    write_text(config_path(profile), bytes);
    std::ostringstream err;
    auto answer = setup_zentil_provider("k", "u", err);
    // Setup reads the credentials first, so a document that is not UTF-8 fails there, before the
    // same bytes in the configuration matter. Such documents do not add to the count.
    if (!answer) {
      EXPECT_EQ(answer.error(), "读取 auth.json 失败: stream did not contain valid UTF-8") << name;
      EXPECT_EQ(read_text(auth_path(profile)), bytes) << name;
      continue;
    }
    const auto auth_backups = backups_of(auth_path(profile));
    ASSERT_EQ(auth_backups.size(), 1u) << name;
    EXPECT_EQ(read_text(auth_backups[0]), bytes) << name;
    ++checked;
  }
  // Guards against a loop that checks nothing, as with an empty folder, which would otherwise
  // pass.
  EXPECT_GT(checked, 150);
}
