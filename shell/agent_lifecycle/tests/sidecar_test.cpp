#include "sidecar.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "fake_host.h"

using zentil::test::FakeHost;

namespace zentil {

TEST(SidecarCommand, ProgramArgumentsAndEnvironmentTable) {
  FakeHost host;
  const auto command = build_sidecar_command(host, "  serve --hostname  127.0.0.1\t--port 4096 ");
  EXPECT_EQ(command.program, host.root / "bin" / "agentry-cli");
  EXPECT_EQ(command.args, (std::vector<std::string>{"serve", "--hostname", "127.0.0.1", "--port", "4096"}));
  std::vector<std::pair<std::string, std::string>> expected{
      {"AGENTRY_EXPERIMENTAL_ICON_DISCOVERY", "true"},
      {"AGENTRY_EXPERIMENTAL_FILEWATCHER", "true"},
      {"AGENTRY_CLIENT", "desktop"},
      {"XDG_STATE_HOME", (host.root / "local-data").string()},
      {"XDG_CONFIG_HOME", (host.root / "appdata").string()},
      {"XDG_DATA_HOME", (host.root / "localappdata").string()},
  };
  // Without a key from the user or the build, the search key stays unset.
  if (!builtin_search_api_key().empty()) expected.emplace_back("ZENTIL_SEARCH_API_KEY", builtin_search_api_key());
  EXPECT_EQ(command.env, expected);

  ::unsetenv("APPDATA");
  ::setenv("LOCALAPPDATA", "\xFF", 1);
  ::setenv("ZENTIL_SEARCH_API_KEY", "userkey", 1);
  const auto other = build_sidecar_command(host, "debug config");
  EXPECT_EQ(other.env[4], (std::pair<std::string, std::string>{"XDG_CONFIG_HOME", ""}));
  EXPECT_EQ(other.env[5], (std::pair<std::string, std::string>{"XDG_DATA_HOME", ""}));
  ASSERT_EQ(other.env.size(), 7u);
  EXPECT_EQ(other.env[6], (std::pair<std::string, std::string>{"ZENTIL_SEARCH_API_KEY", "userkey"}));
}

TEST(SidecarCommand, UnresolvableLocalDataIsFatal) {
  FakeHost host;
  host.local_data_error = "no data dir";
  EXPECT_THROW(
      {
        try {
          build_sidecar_command(host, "serve");
        } catch (const std::runtime_error& e) {
          EXPECT_STREQ(e.what(), "Failed to resolve app local data dir");
          throw;
        }
      },
      std::runtime_error);
}

TEST(SidecarPassword, RandomUrlSafeAndLongEnough) {
  const auto a = generate_server_password(), b = generate_server_password();
  EXPECT_EQ(a.size(), 43u);  // 256 bits
  EXPECT_NE(a, b);
  EXPECT_EQ(a.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"), std::string::npos);
}

TEST(SpawnSidecar, BlankPasswordAddsNoAuthAndOutputIsCaptured) {
  FakeHost host;
  host.install_fake_server();
  host.write_scenario({{"serve",
                        {{"lines", {{{"stream", "stdout"}, {"text", "crlf line\r\n"}}, {{"stream", "stderr"}, {"text", "warn\n"}}}},
                         {"invalid_utf8_line", "stderr"},
                         {"exit_code", 0}}}});
  auto log = std::make_shared<LogState>();
  auto child = spawn_sidecar(host, log, "127.0.0.1", 4100, "   ");
  child->wait();
  ASSERT_TRUE(child->wait_output_for(std::chrono::seconds(5)));
  EXPECT_TRUE(host.stdout_text().starts_with("🔧 spawning sidecar on port 4100, password empty: true\n"
                                             "✅ No auth - public mode\n"));
  auto lines = log->lines();
  std::sort(lines.begin(), lines.end());  // the two streams may interleave either way
  EXPECT_EQ(lines, (std::vector<std::string>{"[STDERR] bad \xEF\xBF\xBD\xEF\xBF\xBD bytes\r\n",
                                             "[STDERR] warn\n", "[STDOUT] crlf line\r\n"}));
  EXPECT_NE(host.stderr_text().find("warn\nbad \xEF\xBF\xBD\xEF\xBF\xBD bytes\r\n"), std::string::npos);
  const auto env = host.runs().at(0)["env"];
  EXPECT_FALSE(env.contains("AGENTRY_SERVER_USERNAME"));
  EXPECT_FALSE(env.contains("AGENTRY_SERVER_PASSWORD"));
}

TEST(SpawnSidecar, MissingProgramIsFatalWithTheSystemText) {
  FakeHost host;
  auto log = std::make_shared<LogState>();
  try {
    spawn_sidecar(host, log, "127.0.0.1", 4100, "");
    FAIL() << "expected a fatal error";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Failed to spawn sidecar: No such file or directory (os error 2)");
  }
}

}  // namespace zentil
