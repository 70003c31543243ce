#include "start_agent_server.h"

#include <gtest/gtest.h>

#include <thread>

#include "fake_host.h"
#include "loopback_http_server.h"
#include "sidecar.h"
#include "zentil/common/http_client.h"

using namespace std::chrono_literals;
using nlohmann::json;
using zentil::test::FakeHost;
using zentil::test::LoopbackHttpServer;
using zentil::test::ScriptedReply;

namespace zentil {
namespace {

bool dead(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;
  return line[line.rfind(')') + 2] == 'Z';
}

std::string base64(const std::string& in) {
  static constexpr char k[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  unsigned v = 0;
  int bits = 0;
  for (unsigned char c : in) {
    v = (v << 8) | c;
    bits += 8;
    while (bits >= 6) out.push_back(k[(v >> (bits -= 6)) & 63]);
  }
  if (bits > 0) out.push_back(k[(v << (6 - bits)) & 63]);
  while (out.size() % 4 != 0) out.push_back('=');
  return out;
}

// One start-up run on its own thread, as the set-up step would start it.
struct StartupRun {
  explicit StartupRun(FakeHost& host, StartupLimits limits = fast())
      : job(host), channel(make_server_ready_channel()), state(nullptr, channel.second) {
    auto sender = std::move(channel.first);
    thread = std::thread([this, &host, limits, sender = std::move(sender)]() mutable {
      try {
        start_agent_server({host, state, log, job, limits}, std::move(sender));
      } catch (const std::exception& e) {
        fatal = e.what();
      }
    });
  }
  ~StartupRun() {
    if (thread.joinable()) thread.join();
    if (auto child = state.take_sidecar()) {
      child->kill();
      child->wait_output_for(2s);
    }
  }
  static StartupLimits fast() { return {.readiness = 3s, .poll_pause = 10ms, .probe = 1s, .debug_config = 2s}; }

  ServerReadyResult result() {
    auto r = state.server_ready().wait_for(20s);
    EXPECT_TRUE(r) << "no outcome in time";
    thread.join();
    return r ? *r : ServerReadyResult{};
  }

  std::shared_ptr<LogState> log = std::make_shared<LogState>();
  JobObjectState job;
  std::pair<ServerReadySender, ServerReadyFuture> channel;
  ServerState state;
  std::optional<std::string> fatal;
  std::thread thread;
};

}  // namespace

TEST(PortRule, AgentryPortValues) {
  struct Case {
    const char* text;
    std::optional<std::uint16_t> port;
  } cases[] = {
      {"4100", 4100}, {"+4100", 4100}, {"65535", 65535}, {"0080", 80},   {"1", 1},
      {"0", std::nullopt},       {"65536", std::nullopt}, {"-1", std::nullopt},   {"+", std::nullopt},
      {"-", std::nullopt},       {"", std::nullopt},      {"4100 ", std::nullopt}, {" 4100", std::nullopt},
      {"41a0", std::nullopt},    {"++1", std::nullopt},   {"99999999999999999999", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_port(c.text), c.port) << '"' << c.text << '"';

  ::setenv("AGENTRY_PORT", "+4100", 1);
  EXPECT_EQ(find_server_port(), 4100);
  for (const char* bad : {"4100 ", "-5", "70000", "+", "0"}) {
    ::setenv("AGENTRY_PORT", bad, 1);
    EXPECT_NE(find_server_port(), 0) << bad;  // a free port instead
  }
  ::unsetenv("AGENTRY_PORT");
}

TEST(ElapsedText, UnitsAndTrailingZeros) {
  using std::chrono::nanoseconds;
  struct Case {
    long long ns;
    const char* text;
  } cases[] = {
      {10'000'000, "10ms"},           {10'500'000, "10.5ms"},     {12'345'678, "12.345678ms"},
      {999'999'999, "999.999999ms"},  {1'000'000'000, "1s"},      {1'250'000'000, "1.25s"},
      {2'000'000'001, "2.000000001s"}, {30'100'000'000, "30.1s"}, {500'000, "0.5ms"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_elapsed(nanoseconds(c.ns)), c.text) << c.ns;
}

TEST(StartAgentServer, SpawnsWaitsAndHandsOverTheServerWithItsPassword) {
  FakeHost host;
  host.install_fake_server();
  host.write_scenario({{"serve", {{"ready_after_ms", 150}, {"lines", {{{"text", "listening\n"}}}}}}});
  // The loopback bypass that the process entry adds reaches the server.
  ::setenv("NO_PROXY", http::with_loopback_bypass("corp.example").c_str(), 1);
  StartupRun run(host);
  auto result = run.result();
  ASSERT_TRUE(result && *result) << (result && !*result ? result->error() : run.fatal.value_or("no result"));
  const auto& ready = result->value();
  const auto password = ready.password.value_or("");
  EXPECT_EQ(password.size(), 43u);
  ASSERT_TRUE(ready.url.starts_with("http://127.0.0.1:"));
  const std::string port = ready.url.substr(17);

  const auto runs = host.runs();
  ASSERT_EQ(runs.size(), 2u);  // debug config, then serve
  EXPECT_EQ(runs[0]["argv"], json({"debug", "config"}));
  EXPECT_EQ(runs[1]["argv"], json({"serve", "--hostname", "127.0.0.1", "--port", port}));
  const auto env = runs[1]["env"];
  EXPECT_EQ(env["AGENTRY_SERVER_USERNAME"], "agentry");
  EXPECT_EQ(env["AGENTRY_SERVER_PASSWORD"], password);
  EXPECT_EQ(env["AGENTRY_CLIENT"], "desktop");
  EXPECT_EQ(env["XDG_STATE_HOME"], (host.root / "local-data").string());
  EXPECT_EQ(env["XDG_DATA_HOME"], (host.root / "localappdata").string());
  EXPECT_EQ(env["FAKE_AGENTRY_SCENARIO"], host.scenario_path().string());  // inherited environment
  EXPECT_EQ(env["NO_PROXY"], "corp.example,127.0.0.1,localhost,::1");
  EXPECT_EQ(env.contains("ZENTIL_SEARCH_API_KEY"), !builtin_search_api_key().empty());

  // Readiness probes carry Basic authorization with the per-run password.
  bool authorised_probe = false;
  for (const auto& r : host.records())
    if (r.contains("auth") && r["auth"] == "Basic " + base64("agentry:" + password)) authorised_probe = true;
  EXPECT_TRUE(authorised_probe);

  const auto out = host.stdout_text();
  EXPECT_NE(out.find("🔧 spawning sidecar on port " + port + ", password empty: false\n"
                     "⚠️ Setting auth env vars (will cause CORS 401!)\n"),
            std::string::npos);
  EXPECT_NE(out.find("listening\n"), std::string::npos);
  const auto ready_line = out.find("Server ready after ");
  ASSERT_NE(ready_line, std::string::npos);
  EXPECT_NE(out.find("Assigned process ", ready_line), std::string::npos);
  EXPECT_EQ(host.console().find(password), std::string::npos) << "the password reached the console";

  // The server is kept in the slot and in the job; kill_sidecar stops it.
  ASSERT_EQ(run.job.assigned().size(), 1u);
  const pid_t pid = run.job.assigned()[0];
  kill_sidecar(&run.state, host);
  EXPECT_NE(host.stdout_text().find("Killed server\n"), std::string::npos);
  bool gone = false;
  for (int i = 0; i < 300 && !gone; ++i, std::this_thread::sleep_for(10ms)) gone = dead(pid);
  EXPECT_TRUE(gone);
}

TEST(StartAgentServer, NeverHealthyEndsInTheReportAndLeavesNothingRunning) {
  FakeHost host;
  host.install_fake_server();
  host.write_scenario({{"serve",
                        {{"status", 500},
                         {"repeat", 250},
                         {"invalid_utf8_line", "stdout"}}}});
  auto limits = StartupRun::fast();
  limits.readiness = 600ms;
  StartupRun run(host, limits);
  auto result = run.result();
  ASSERT_TRUE(result);
  ASSERT_FALSE(*result);
  const auto& report = result->error();
  ASSERT_TRUE(report.starts_with("Failed to spawn Zentil Server. Logs:\n")) << report;
  const auto lines = run.log->lines();
  ASSERT_EQ(lines.size(), 200u);
  EXPECT_EQ(report, "Failed to spawn Zentil Server. Logs:\n" + run.log->joined());
  EXPECT_EQ(lines.back(), "[STDOUT] bad \xEF\xBF\xBD\xEF\xBF\xBD bytes\r\n");
  EXPECT_EQ(lines.front(), "[STDOUT] line 51\n");  // 251 lines in, the oldest 51 gone

  EXPECT_TRUE(run.job.assigned().empty());
  EXPECT_EQ(run.state.take_sidecar(), nullptr);
  EXPECT_EQ(host.stdout_text().find("Server ready after"), std::string::npos);
  // The killed server no longer answers.
  const auto serve = host.runs().back();
  const std::string port = serve["argv"][4];
  EXPECT_FALSE(check_server_health("http://127.0.0.1:" + port, std::nullopt, 300ms));
}

TEST(StartAgentServer, ServerThatExitsAtOnceIsReportedWithoutWaitingOutTheLimit) {
  FakeHost host;
  host.install_fake_server();
  host.write_scenario({{"serve", {{"exit_code", 1}, {"lines", {{{"stream", "stderr"}, {"text", "port in use\n"}}}}}}});
  auto limits = StartupRun::fast();
  limits.readiness = 10s;
  const auto begin = std::chrono::steady_clock::now();
  StartupRun run(host, limits);
  auto result = run.result();
  EXPECT_LT(std::chrono::steady_clock::now() - begin, 5s);
  ASSERT_TRUE(result && !*result);
  EXPECT_EQ(result->error(), "Failed to spawn Zentil Server. Logs:\n[STDERR] port in use\n");
}

TEST(StartAgentServer, SavedUrlWinsAndTheAgentConfigurationIsNotRead) {
  LoopbackHttpServer custom([](const auto&) { return ScriptedReply{.status = 200}; });
  FakeHost host;
  host.install_fake_server();
  const std::string saved = custom.base_url() + "/";
  host.settings.values["defaultServerUrl"] = saved;
  host.write_scenario({{"debug_config", {{"stdout", R"({"server":{"port":1}})"}}}});
  StartupRun run(host);
  auto result = run.result();
  ASSERT_TRUE(result && *result);
  EXPECT_EQ(result->value().url, saved);  // unchanged, trailing slash included
  EXPECT_EQ(result->value().password, std::nullopt);
  EXPECT_TRUE(host.runs().empty());
  EXPECT_EQ(host.stdout_text(),
            "Using desktop-specific custom URL: " + saved + "\nConnected to custom server: " + saved + "\n");
  kill_sidecar(&run.state, host);
  EXPECT_TRUE(host.stdout_text().ends_with("Server state missing\n"));
}

TEST(StartAgentServer, UnreachableSavedUrlAsksThenStartsLocally) {
  // Tests only ever bind ports the system hands out, never port 1.
  const std::string dead_url = "http://127.0.0.1:1";
  FakeHost host;
  host.install_fake_server();
  host.settings.values["defaultServerUrl"] = dead_url;
  host.answers = {true, false};  // "Retry", then "Start Local"
  StartupRun run(host);
  auto result = run.result();
  ASSERT_TRUE(result && *result) << (result ? result->error() : "");
  ASSERT_EQ(host.dialogs.size(), 2u);
  EXPECT_EQ(host.dialogs[0], "Connection Failed|Could not connect to configured server:\n" + dead_url +
                                 "\n\nWould you like to retry or start a local server instead?|Retry|Start Local");
  EXPECT_NE(result->value().url, dead_url);
  EXPECT_TRUE(result->value().url.starts_with("http://127.0.0.1:"));
  ASSERT_EQ(host.runs().size(), 1u);  // serve only: the configuration is not read after a saved URL
  EXPECT_EQ(host.runs()[0]["argv"][0], "serve");
}

TEST(StartAgentServer, UrlFromTheAgentConfiguration) {
  LoopbackHttpServer configured([](const auto&) { return ScriptedReply{.status = 204}; });
  FakeHost host;
  host.install_fake_server();
  host.settings_error = "cannot open";  // counts as no saved URL
  const auto port = std::to_string(configured.port());
  host.write_scenario({{"debug_config", {{"stdout", "{\"server\":{\"port\":" + port + "}}\n"}}}});
  StartupRun run(host);
  auto result = run.result();
  ASSERT_TRUE(result && *result);
  EXPECT_EQ(result->value().url, "http://127.0.0.1:" + port);
  EXPECT_EQ(result->value().password, std::nullopt);
  EXPECT_EQ(host.stdout_text(), "server.port found in agentry config: " + port +
                                    "\nUsing custom server URL from config: http://127.0.0.1:" + port +
                                    "\nConnected to custom server: http://127.0.0.1:" + port + "\n");
}

TEST(StartAgentServer, ReusesAServerAlreadyAnsweringOnTheLocalPort) {
  LoopbackHttpServer running([](const auto&) { return ScriptedReply{.status = 200}; });
  FakeHost host;
  host.install_fake_server();
  ::setenv("AGENTRY_PORT", std::to_string(running.port()).c_str(), 1);
  StartupRun run(host);
  auto result = run.result();
  ASSERT_TRUE(result && *result);
  EXPECT_EQ(result->value().url, running.base_url());
  EXPECT_EQ(result->value().password, std::nullopt);
  ASSERT_EQ(host.runs().size(), 1u);  // only "debug config"
  EXPECT_EQ(host.stdout_text(), "");
  EXPECT_EQ(running.requests().at(0).header("authorization"), "");
}

TEST(StartAgentServer, AServerOnTheLocalPortThatWantsAPasswordIsReportedNotReused) {
  // Health is open; everything else wants the password this app was never given.
  LoopbackHttpServer running([](const auto& request) {
    return ScriptedReply{.status = request.target == "/global/health" ? 200 : 401};
  });
  FakeHost host;
  host.install_fake_server();
  ::setenv("AGENTRY_PORT", std::to_string(running.port()).c_str(), 1);
  StartupRun run(host);
  auto result = run.result();
  ::unsetenv("AGENTRY_PORT");
  ASSERT_TRUE(result.has_value());
  ASSERT_FALSE(result->has_value());
  EXPECT_EQ(result->error(),
            "The agent server on port " + std::to_string(running.port()) + " requires a password this app does not have");
  EXPECT_EQ(run.state.sidecar(), nullptr);
  ASSERT_EQ(host.runs().size(), 1u) << "no server is spawned onto the taken port";
}

TEST(StartAgentServer, MissingSidecarIsFatalAndWaitersLearnOfIt) {
  FakeHost host;  // nothing installed beside the executable
  StartupRun run(host);
  auto result = run.result();
  EXPECT_FALSE(result.has_value());
  EXPECT_EQ(run.fatal, "Failed to spawn sidecar: No such file or directory (os error 2)");
  EXPECT_EQ(ensure_server_ready_blocking(run.state).error(), "Failed to get server status");
  EXPECT_EQ(host.stderr_text(), "Failed to read agentry config: No such file or directory (os error 2)\n");
}

}  // namespace zentil

namespace zentil {

TEST(StartAgentServer, SpawnedServerDiesWhenTheApplicationIsKilled) {
  FakeHost host;
  host.install_fake_server();
  std::mutex m;
  std::string out;
  auto app = process::spawn({.program = LIFECYCLE_STANDIN, .args = {(host.root / "bin").string(), (host.root / "local-data").string()}},
                            [&](process::Stream, std::string_view piece) {
                              std::lock_guard lock(m);
                              out.append(piece);
                            });
  ASSERT_TRUE(app) << app.error();
  std::string url;
  for (int i = 0; i < 1000 && url.empty(); ++i) {
    std::this_thread::sleep_for(10ms);
    std::lock_guard lock(m);
    if (auto at = out.find("READY "); at != std::string::npos && out.find('\n', at) != std::string::npos)
      url = out.substr(at + 6, out.find('\n', at) - at - 6);
  }
  ASSERT_FALSE(url.empty()) << out;
  EXPECT_NE(out.find("Assigned process "), std::string::npos);
  EXPECT_TRUE(check_server_health(url, std::nullopt, 1s));

  ::kill((*app)->pid(), SIGKILL);
  bool stopped = false;
  for (int i = 0; i < 300 && !stopped; ++i, std::this_thread::sleep_for(10ms))
    stopped = !check_server_health(url, std::nullopt, 200ms);
  EXPECT_TRUE(stopped) << "the agent server outlived the killed application";
}

}  // namespace zentil
