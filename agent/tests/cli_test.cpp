/*
 * Starts the built command-line program as a child process and checks it from outside: exit codes,
 * what it prints on each pipe, and its HTTP answers. Each test makes a temporary folder, starts a
 * Program on it, then either waits for the exit or reads the port from the line the server prints
 * and sends requests there. Output gathers in two strings that grow only while a wait is reading,
 * so they are complete only after the exit was waited for. Two Programs run one after another on
 * the same folder share its data, which the restart test relies on.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <regex>

#include "support/test_support.h"

extern char** environ;

namespace agentry::testing {
namespace {

using namespace std::chrono_literals;

// The real program, with its own XDG folders.
class Program {
 public:
  // The child gets only the variables listed here plus `extra_env`; nothing is inherited from the
  // shell running the tests.
  Program(const TempDir& dir, std::vector<std::string> args, std::vector<std::string> extra_env = {}) {
    std::vector<std::string> env = {"HOME=" + (dir / "home").string(),
                                    "XDG_CONFIG_HOME=" + (dir / "config").string(),
                                    "XDG_DATA_HOME=" + (dir / "data").string(),
                                    "XDG_STATE_HOME=" + (dir / "state").string(),
                                    "PATH=/usr/bin:/bin"};
    env.insert(env.end(), extra_env.begin(), extra_env.end());
    int out[2], err[2];
    // The pipe ends close in the child at exec, while the copies that dup2 puts on 1 and 2 stay
    // open. The child therefore holds no spare write end that would delay end of file.
    EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(err, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    args.insert(args.begin(), AGENTRY_CLI);
    // These arrays point into the strings of `args` and `env`, so both must be complete before
    // this and must not change until the spawn returns.
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    EXPECT_EQ(::posix_spawn(&pid_, AGENTRY_CLI, &actions, nullptr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(err[1]);
    out_ = out[0];
    err_ = err[0];
  }
  // A program that was already waited for has `pid_` at -1 and is not signalled, since its number
  // may by then belong to another process.
  ~Program() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      wait_exit();
    }
    ::close(out_);
    ::close(err_);
  }

  // Reads standard output until `pattern` matches or time runs out.
  std::optional<std::smatch> wait_for(const std::regex& pattern, std::chrono::milliseconds limit) {
    // The deadline is fixed once, so output that trickles in does not extend the limit.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      std::smatch m;
      // The match refers into `stdout_` rather than copying it, so callers must use its groups
      // before anything more is read. The search covers all output so far, so a match may span
      // several reads.
      if (std::regex_search(stdout_, m, pattern)) return m;
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0 || !read_some(out_, stdout_, left)) return std::nullopt;
    }
  }

  // Reads both pipes until the program has exited and all it wrote is read, however slow it is;
  // a child of its own that keeps a pipe open does not hold this up once the program is gone.
  int wait_exit() {
    int status = 0;
    bool out_open = true, err_open = true;
    while (out_open || err_open) {
      // After the exit, all the program wrote is already in the pipes, so reads that do not wait
      // empty them. They stop at the first empty poll, not only at end of file.
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        while (out_open && read_some(out_, stdout_, 0ms)) {
        }
        while (err_open && read_some(err_, stderr_, 0ms)) {
        }
        pid_ = -1;
        // Death by a signal gives -1, which no exit code (0 to 255) can be confused with.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      // poll ignores a negative descriptor, so a pipe that has ended does not wake the loop again
      // and again.
      pollfd fds[2] = {{out_open ? out_ : -1, POLLIN, 0}, {err_open ? err_ : -1, POLLIN, 0}};
      // The 50 ms limit brings the loop back to the exit check even when the pipes stay open and
      // silent.
      if (::poll(fds, 2, 50) <= 0) continue;
      if (fds[0].revents) out_open = append(out_, stdout_);
      if (fds[1].revents) err_open = append(err_, stderr_);
    }
    ::waitpid(pid_, &status, 0);
    // Reached when both pipes ended before the exit was noticed; the wait above blocks until the
    // program is gone.
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  int terminate() {
    ::kill(pid_, SIGTERM);
    return wait_exit();
  }
  void kill9() {
    ::kill(pid_, SIGKILL);
    wait_exit();
  }
  const std::string& out() const { return stdout_; }
  const std::string& err() const { return stderr_; }

 private:
  // One read of a readable pipe; false at its end.
  static bool append(int fd, std::string& into) {
    char buffer[4096];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    // A failed read counts as the end too.
    if (n <= 0) return false;
    into.append(buffer, static_cast<size_t>(n));
    return true;
  }
  // False means either that nothing came within the limit or that the pipe ended; callers treat
  // both alike.
  static bool read_some(int fd, std::string& into, std::chrono::milliseconds limit) {
    pollfd pfd{fd, POLLIN, 0};
    if (::poll(&pfd, 1, static_cast<int>(limit.count())) <= 0) return false;
    return append(fd, into);
  }

  pid_t pid_ = -1;
  int out_ = -1, err_ = -1;
  std::string stdout_, stderr_;
};

TEST(AgentCli, VersionAndUsage) {
  TempDir dir;
  Program version(dir, {"--version"});
  EXPECT_EQ(version.wait_exit(), 0);
  EXPECT_TRUE(std::regex_match(version.out(), std::regex("\\d+\\.\\d+\\.\\d+\n")));
  // An unknown command, a port above 65535, an unknown option and no arguments at all each give
  // exit code 2, with the usage on standard error only.
  for (std::vector<std::string> bad : {std::vector<std::string>{"frobnicate"},
                                       {"serve", "--port", "70000"}, {"serve", "--bogus"}, {}}) {
    Program p(dir, bad);
    EXPECT_EQ(p.wait_exit(), 2);
    EXPECT_NE(p.err().find("usage"), std::string::npos);
    EXPECT_TRUE(p.out().empty());
  }
}

TEST(AgentCli, DebugConfigPrintsExactlyOneJsonValue) {
  struct Case {
    const char* name;
    const char* file;  // nullptr: no configuration file
    json expected;
  } cases[] = {
      {"no file", nullptr, json::object()},
      {"no server section is invented", R"({"model":"a/b"})", {{"model", "a/b"}}},
      {"server section with comments", "// mine\n{\"server\":{\"hostname\":\"::\",\"port\":4096},}",
       {{"server", {{"hostname", "::"}, {"port", 4096}}}}},
      {"unreadable file", "{oops", json::object()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new folder for each case keeps one case's configuration file from reaching the next.
    TempDir dir;
    if (c.file) dir.write("config/zentil/agentry.json", c.file);
    Program p(dir, {"debug", "config"});
    EXPECT_EQ(p.wait_exit(), 0);
    auto parsed = parse_json(p.out());
    ASSERT_TRUE(parsed) << p.out();
    EXPECT_EQ(*parsed, c.expected);
  }
}

TEST(AgentCli, ServeAnswersHealthAndRequiresThePassword) {
  TempDir dir;
  const auto started = std::chrono::steady_clock::now();
  Program server(dir, {"serve", "--hostname", "127.0.0.1", "--port", "0"},
                 {"AGENTRY_SERVER_USERNAME=agentry", "AGENTRY_SERVER_PASSWORD=pw-1234"});
  auto line = server.wait_for(std::regex("listening on http://127\\.0\\.0\\.1:(\\d+)"), 60s);
  ASSERT_TRUE(line) << server.out();
  const auto port = static_cast<std::uint16_t>(std::stoi((*line)[1]));
  HttpResult health;
  // The address may be printed before requests are answered, so this polls until 200. Start and
  // loading share the same 60 seconds, counted from `started`.
  while (std::chrono::steady_clock::now() - started < 60s) {
    health = http_request(port, "GET", "/global/health", {}, {{"Authorization", basic_auth("agentry", "pw-1234")}});
    if (health.status == 200) break;
    std::this_thread::sleep_for(5ms);
  }
  ASSERT_EQ(health.status, 200);
  EXPECT_EQ(health.json_body()["healthy"], true);
  // Health answers without credentials, while the session list needs them.
  EXPECT_EQ(http_request(port, "GET", "/global/health").status, 200);
  EXPECT_EQ(http_request(port, "GET", "/session").status, 401);
  EXPECT_EQ(http_request(port, "GET", "/session", {}, {{"Authorization", basic_auth("agentry", "pw-1234")}}).status, 200);

  // A clean stop, also with a subscriber still attached.
  EventReader events(port, {{"Authorization", basic_auth("agentry", "pw-1234")}});
  // Waiting for the first event makes sure the stream is really open when the stop signal goes
  // out.
  ASSERT_TRUE(events.next());
  EXPECT_EQ(server.terminate(), 0);
}

// Asked to stop the moment it listens, while the rest still loads: it finishes loading and stops
// cleanly, rather than dying of the signal.
TEST(AgentCli, AStopWhileLoadingIsAStopNotADeath) {
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    TempDir dir;
    Program server(dir, {"serve", "--hostname", "127.0.0.1", "--port", "0"},
                   {"AGENTRY_SERVER_USERNAME=agentry", "AGENTRY_SERVER_PASSWORD=pw-1234"});
    // No health poll here: the signal must arrive as soon as the address is printed. A death by
    // SIGTERM would show as -1 instead of 0.
    ASSERT_TRUE(server.wait_for(std::regex("listening on http://127\\.0\\.0\\.1:(\\d+)"), 60s)) << server.out();
    EXPECT_EQ(server.terminate(), 0) << server.err();
  }
}

TEST(AgentCli, CommittedWritesSurviveKill9) {
  TempDir dir;
  std::filesystem::create_directories(dir / "proj");
  const std::string target = "/session?directory=" + url_encode((dir / "proj").string());
  std::vector<std::string> ids;
  {
    Program server(dir, {"serve", "--port", "0"});
    // The newline in the pattern ensures the whole port number has arrived, as a read may end in
    // the middle of it.
    auto line = server.wait_for(std::regex(":(\\d+)\n"), 60s);
    ASSERT_TRUE(line);
    const auto port = static_cast<std::uint16_t>(std::stoi((*line)[1]));
    for (int i = 0; i < 20; ++i) {
      HttpResult r;
      for (int attempt = 0; attempt < 100; ++attempt) {
        r = http_request(port, "POST", target, "{\"title\":\"s" + std::to_string(i) + "\"}");
        // Only 503 is tried again, up to 100 times with 10 ms pauses; another status ends the loop
        // and must be 200.
        if (r.status != 503) break;
        std::this_thread::sleep_for(10ms);
      }
      ASSERT_EQ(r.status, 200);
      // An id is kept only once its creation was answered with 200, so each one here must still
      // exist after the kill.
      ids.push_back(r.json_body()["id"]);
    }
    server.kill9();
  }
  Program again(dir, {"serve", "--port", "0"});
  auto line = again.wait_for(std::regex(":(\\d+)\n"), 60s);
  ASSERT_TRUE(line);
  const auto port = static_cast<std::uint16_t>(std::stoi((*line)[1]));
  HttpResult list;
  for (int attempt = 0; attempt < 100; ++attempt) {
    list = http_request(port, "GET", target);
    if (list.status != 503) break;
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_EQ(list.status, 200);
  auto sessions = list.json_body();
  ASSERT_EQ(sessions.size(), ids.size());
  EXPECT_EQ(sessions[0]["id"], ids.back()) << "newest first";
}

// The fake connectors are chosen by the environment alone: the bot dialog's whole Weixin
// sign-in can be walked against the real program.
TEST(AgentCli, FakeMessagingConnectorsOnlyWhenAsked) {
  TempDir dir;
  // A failed ASSERT inside this lambda leaves only the lambda, not the test. `check` runs while
  // the server is alive; the server is killed on return.
  auto serve = [&](std::vector<std::string> env, auto&& check) {
    Program server(dir, {"serve", "--port", "0"}, std::move(env));
    auto line = server.wait_for(std::regex(":(\\d+)\n"), 60s);
    ASSERT_TRUE(line) << server.out();
    const auto port = static_cast<std::uint16_t>(std::stoi((*line)[1]));
    HttpResult r;
    for (int attempt = 0; attempt < 200; ++attempt) {
      r = http_request(port, "GET", "/im/status");
      if (r.status == 200) break;
      std::this_thread::sleep_for(10ms);
    }
    ASSERT_EQ(r.status, 200);
    check(port);
  };
  serve({}, [](std::uint16_t port) {
    EXPECT_EQ(http_request(port, "POST", "/im/gateway/weixin/start").status, 501);
  });
  serve({"AGENTRY_IM_FAKE=1"}, [](std::uint16_t port) {
    ASSERT_EQ(http_request(port, "POST", "/im/gateway/weixin/start").status, 200);
    std::vector<std::string> seen;
    // There is no pause between polls: the fake sign-in is expected to move one step per request
    // and then stay at "confirmed", which the fourth poll shows.
    for (int i = 0; i < 4; ++i) {
      const auto login = http_request(port, "GET", "/im/gateway/weixin/login-status").json_body();
      seen.push_back(login["loginStatus"]);
      if (seen.back() == "waiting_scan") {
        EXPECT_TRUE(login["qrcodeUrl"].is_string());
      }
      if (seen.back() == "confirmed") {
        EXPECT_TRUE(login["botId"].is_string());
      }
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"waiting_scan", "scanned", "confirmed", "confirmed"}));
    EXPECT_TRUE(http_request(port, "GET", "/im/status").json_body()["weixin"]["connected"]);
    bool listed = false;
    for (const auto& p : http_request(port, "GET", "/project").json_body()) listed |= p["id"] == "im-bot";
    EXPECT_TRUE(listed);
  });
}

}  // namespace
}  // namespace agentry::testing
