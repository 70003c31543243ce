#include "server_url_sources.h"

#include <gtest/gtest.h>

#include "fake_host.h"

using namespace std::chrono_literals;
using zentil::test::FakeHost;
using zentil::test::MemorySettings;

namespace zentil {

TEST(DefaultServerUrl, ReadsOnlyStringsAndSavesChanges) {
  MemorySettings store;
  OpenedSettings opened = &store;
  EXPECT_EQ(get_default_server_url(opened).value(), std::nullopt);
  for (auto other : {nlohmann::json(4096), nlohmann::json::object(), nlohmann::json(true)}) {
    store.values["defaultServerUrl"] = other;
    EXPECT_EQ(get_default_server_url(opened).value(), std::nullopt) << other.dump();
  }
  ASSERT_TRUE(set_default_server_url(opened, std::string("http://10.0.0.5:4096")));
  EXPECT_EQ(get_default_server_url(opened).value(), "http://10.0.0.5:4096");
  EXPECT_EQ(store.saves, 1);
  ASSERT_TRUE(set_default_server_url(opened, std::nullopt));
  ASSERT_TRUE(set_default_server_url(opened, std::nullopt));  // clearing what is not there
  EXPECT_FALSE(store.values.contains("defaultServerUrl"));
  EXPECT_EQ(store.saves, 3);

  store.save_error = "disk full";
  EXPECT_EQ(set_default_server_url(opened, std::string("x")).error(), "Failed to save settings: disk full");
  // As commands: JSON values.
  FakeHost host;
  host.settings.values["defaultServerUrl"] = "http://a:1";
  EXPECT_EQ(get_default_server_url(host)->dump(), R"("http://a:1")");
  EXPECT_TRUE(set_default_server_url(host, std::nullopt)->is_null());
  EXPECT_TRUE(get_default_server_url(host)->is_null());

  OpenedSettings broken = std::unexpected(std::string("bad file"));
  EXPECT_EQ(get_default_server_url(broken).error(), "Failed to open settings store: bad file");
  EXPECT_EQ(set_default_server_url(broken, std::nullopt).error(), "Failed to open settings store: bad file");
}

TEST(AgentConfig, ReadableOnlyAsOneStrictObject) {
  struct Case {
    const char* text;
    bool readable;
    std::optional<std::uint32_t> port;
  } cases[] = {
      {R"({"server":{"port":4096}})", true, 4096},
      {" {\"server\":{\"port\":4096,\"x\":1},\"other\":[1,{\"port\":\"a\"}]} \r\n\t", true, 4096},
      {R"({"server":{"port":4294967295}})", true, 4294967295u},
      {R"({"server":{"port":null,"hostname":null}})", true, std::nullopt},
      {R"({"server":null})", true, std::nullopt},
      {R"({})", true, std::nullopt},
      {R"({"other":{"port":1,"port":2}})", true, std::nullopt},  // repeats outside what we read
      {R"({"server":{"port":4294967296}})", false, std::nullopt},
      {R"({"server":{"port":-1}})", false, std::nullopt},
      {R"({"server":{"port":4096.5}})", false, std::nullopt},
      {R"({"server":{"port":"4096"}})", false, std::nullopt},
      {R"({"server":{"hostname":7}})", false, std::nullopt},
      {R"({"server":{"port":1,"port":2}})", false, std::nullopt},
      {R"({"server":{"port":1},"server":{"port":2}})", false, std::nullopt},
      {R"({"server":[]})", false, std::nullopt},
      {R"({"server":{"port":1}} {"server":{"port":2}})", false, std::nullopt},
      {R"({"server":{"port":1}} trailing)", false, std::nullopt},
      {"[]", false, std::nullopt},
      {"", false, std::nullopt},
      {"Error: not configured", false, std::nullopt},
  };
  for (const auto& c : cases) {
    auto config = parse_agent_config(c.text);
    EXPECT_EQ(config.has_value(), c.readable) << c.text;
    if (config && config->server) {
      EXPECT_EQ(config->server->port, c.port) << c.text;
    }
  }
}

TEST(AgentConfig, HostRulesAndThePortLine) {
  struct Case {
    std::optional<std::string> hostname;
    const char* url;
  } cases[] = {
      {std::nullopt, "http://127.0.0.1:4096"}, {"0.0.0.0", "http://127.0.0.1:4096"},
      {"::", "http://[::1]:4096"},             {"", "http://:4096"},
      {"fe80::1", "http://[fe80::1]:4096"},    {"[::1]", "http://[::1]:4096"},
      {"localhost", "http://localhost:4096"},  {"10.1.2.3", "http://10.1.2.3:4096"},
  };
  for (const auto& c : cases) {
    FakeHost host;
    EXPECT_EQ(server_url_from_config({ServerConfig{c.hostname, 4096}}, host), c.url);
    EXPECT_EQ(host.stdout_text(), "server.port found in agentry config: 4096\n");
  }
  FakeHost host;
  EXPECT_EQ(server_url_from_config({ServerConfig{"h", std::nullopt}}, host), std::nullopt);
  EXPECT_EQ(server_url_from_config({}, host), std::nullopt);
  EXPECT_EQ(host.stdout_text(), "");
}

TEST(AgentConfig, ReadFromTheSidecarWithItsEnvironment) {
  FakeHost host;
  host.install_fake_server();
  host.write_scenario({{"debug_config", {{"stdout", "{\"server\":{\"port\":5000,\"hostname\":\"::\"}}\n"}}}});
  EXPECT_EQ(read_agent_config_url(host), "http://[::1]:5000");
  const auto runs = host.runs();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0]["argv"], nlohmann::json({"debug", "config"}));
  EXPECT_EQ(runs[0]["env"]["XDG_CONFIG_HOME"], (host.root / "appdata").string());
}

TEST(AgentConfig, UnusableOutputGivesNoUrl) {
  struct Case {
    nlohmann::json debug_config;
    const char* stderr_start;
  } cases[] = {
      {{{"stdout", "garbage"}}, ""},
      {{{"stdout", "{\"server\":{\"port\":1}}{}"}}, ""},
      {{{"stdout", "{\"server\":{\"port\":1}}"}, {"invalid_utf8", true}}, ""},
      {{{"hang", true}}, "Failed to read agentry config: "},
  };
  for (const auto& c : cases) {
    FakeHost host;
    host.install_fake_server();
    host.write_scenario({{"debug_config", c.debug_config}});
    const auto begin = std::chrono::steady_clock::now();
    EXPECT_EQ(read_agent_config_url(host, 300ms), std::nullopt) << c.debug_config.dump();
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 3s);
    EXPECT_TRUE(host.stderr_text().starts_with(c.stderr_start)) << host.stderr_text();
    EXPECT_EQ(host.stdout_text(), "");
  }
  FakeHost host;  // no sidecar installed
  EXPECT_EQ(read_agent_config_url(host), std::nullopt);
  EXPECT_EQ(host.stderr_text(), "Failed to read agentry config: No such file or directory (os error 2)\n");
}

}  // namespace zentil

namespace zentil {

TEST(AgentConfig, ConformanceSuiteNeverCrashesAndRejectsEveryInvalidText) {
  size_t rejected = 0, accepted = 0;
  for (const auto& entry : std::filesystem::directory_iterator(JSON_SUITE_DIR)) {
    const auto name = entry.path().filename().string();
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto config = parse_agent_config(text);
    if (name.starts_with("n_")) {
      EXPECT_FALSE(config) << name;
      ++rejected;
    } else if (name.starts_with("y_")) {
      // Valid JSON is a readable configuration exactly when it is an object.
      EXPECT_EQ(config.has_value(), nlohmann::json::parse(text).is_object()) << name;
      ++accepted;
    }
  }
  EXPECT_GT(rejected, 150u);
  EXPECT_GT(accepted, 90u);
}

}  // namespace zentil
