#include "sidecar_supervisor.h"

#include <gtest/gtest.h>

#include <csignal>
#include <future>
#include <thread>

#include "fake_host.h"

using namespace std::chrono_literals;
using zentil::test::FakeHost;

namespace zentil {
namespace {

// The start-up task under the supervisor, on its own thread, against the fake agent server.
struct SupervisedRun {
  SupervisedRun(FakeHost& h, std::chrono::milliseconds calm, std::function<void(const std::string&)> fatal = {})
      : host(h), job(h), state(nullptr, channel().second) {
    RestartPolicy policy;
    policy.calm = calm;
    policy.fatal = std::move(fatal);
    policy.restarted = [this](const ServerReadyData& data) {
      std::lock_guard lock(mutex);
      restarted.push_back(data);
    };
    supervisor = std::make_shared<SidecarSupervisor>(
        StartupContext{host, state, log, job, {.readiness = 5s, .poll_pause = 10ms, .probe = 1s, .debug_config = 2s}},
        std::move(policy));
    thread = std::thread([this, sender = std::move(channel().first)]() mutable { supervisor->run(std::move(sender)); });
  }
  ~SupervisedRun() {
    if (thread.joinable()) thread.join();
    if (auto child = state.take_sidecar()) child->kill();
    // Watchers hold the supervisor, which refers to this run: wait until they are done.
    for (int i = 0; i < 500 && supervisor.use_count() > 1; ++i) std::this_thread::sleep_for(10ms);
  }
  std::pair<ServerReadySender, ServerReadyFuture>& channel() {
    if (!channel_) channel_.emplace(make_server_ready_channel());
    return *channel_;
  }

  // Waits until ensure_server_ready answers something other than `old`.
  ServerReadyOutcome next_outcome(const ServerReadyOutcome& old) {
    for (int i = 0; i < 1000; ++i, std::this_thread::sleep_for(10ms)) {
      auto now = state.server_ready().wait_for(10s);
      if (!now) break;
      auto outcome = ensure_server_ready_blocking(state);
      if (outcome != old) return outcome;
    }
    ADD_FAILURE() << "the readiness outcome never changed";
    return old;
  }
  pid_t sidecar_pid() {
    auto child = state.sidecar();
    return child ? child->pid() : 0;
  }
  int serve_runs() {
    int n = 0;
    for (const auto& r : host.runs()) n += r["argv"][0] == "serve";
    return n;
  }

  FakeHost& host;
  std::shared_ptr<LogState> log = std::make_shared<LogState>();
  JobObjectState job;
  std::optional<std::pair<ServerReadySender, ServerReadyFuture>> channel_;
  ServerState state;
  std::shared_ptr<SidecarSupervisor> supervisor;
  std::thread thread;
  std::mutex mutex;
  std::vector<ServerReadyData> restarted;
};

TEST(SidecarSupervisor, CrashedServerIsStartedAgainOnceAndASecondCrashInTheMinuteIsTheError) {
  FakeHost host;
  host.install_fake_server();
  SupervisedRun run(host, 60s);
  const auto first = ensure_server_ready_blocking(run.state);
  ASSERT_TRUE(first) << first.error();
  run.thread.join();
  const pid_t pid = run.sidecar_pid();
  ASSERT_GT(pid, 0);

  ::kill(pid, SIGKILL);
  const auto second = run.next_outcome(first);
  ASSERT_TRUE(second) << second.error();
  const std::string url = second->url, password = second->password.value_or("");
  EXPECT_NE(password, first->password.value_or(""));
  EXPECT_EQ(password.size(), 43u);
  EXPECT_TRUE(check_server_health(url, password, 1s));
  EXPECT_EQ(run.serve_runs(), 2);
  EXPECT_NE(run.sidecar_pid(), pid);
  EXPECT_EQ(run.job.assigned().size(), 2u);
  {
    std::lock_guard lock(run.mutex);
    ASSERT_EQ(run.restarted.size(), 1u);
    EXPECT_EQ(run.restarted[0].url, url);
    EXPECT_EQ(run.restarted[0].password, password);
  }
  EXPECT_NE(host.stderr_text().find("Zentil Server exited unexpectedly (signal 9)\n"), std::string::npos);
  EXPECT_NE(host.stdout_text().find("Restarting Zentil Server\n"), std::string::npos);

  // Within a minute of that restart: no loop, the start-failure report instead.
  ::kill(run.sidecar_pid(), SIGKILL);
  const auto third = run.next_outcome(second);
  ASSERT_FALSE(third);
  EXPECT_TRUE(third.error().starts_with("Failed to spawn Zentil Server. Logs:\n")) << third.error();
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(run.serve_runs(), 2);
  EXPECT_EQ(run.state.sidecar(), nullptr);
  EXPECT_NE(host.stderr_text().find("not restarting it"), std::string::npos);
  // kill_sidecar (the restart button's first step) finds nothing left to stop.
  kill_sidecar(&run.state, host);
  EXPECT_TRUE(host.stdout_text().ends_with("Server state missing\n"));
}

TEST(SidecarSupervisor, CrashAfterTheCalmPeriodIsStartedAgainToo) {
  FakeHost host;
  host.install_fake_server();
  SupervisedRun run(host, 0ms);
  auto outcome = ensure_server_ready_blocking(run.state);
  ASSERT_TRUE(outcome) << outcome.error();
  run.thread.join();
  for (int crash = 0; crash < 2; ++crash) {
    ::kill(run.sidecar_pid(), SIGKILL);
    auto next = run.next_outcome(outcome);
    ASSERT_TRUE(next) << next.error();
    outcome = next;
  }
  EXPECT_EQ(run.serve_runs(), 3);
  std::lock_guard lock(run.mutex);
  EXPECT_EQ(run.restarted.size(), 2u);
}

TEST(SidecarSupervisor, KillSidecarIsNotACrash) {
  FakeHost host;
  host.install_fake_server();
  SupervisedRun run(host, 60s);
  const auto first = ensure_server_ready_blocking(run.state);
  ASSERT_TRUE(first) << first.error();
  run.thread.join();
  const std::string url = first->url;
  kill_sidecar(&run.state, host);
  for (int i = 0; i < 300 && check_server_health(url, std::nullopt, 200ms); ++i) std::this_thread::sleep_for(10ms);
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(run.serve_runs(), 1);
  EXPECT_EQ(ensure_server_ready_blocking(run.state), first);
  EXPECT_EQ(host.console().find("Restarting"), std::string::npos);
  EXPECT_EQ(host.console().find("exited unexpectedly"), std::string::npos);
  std::lock_guard lock(run.mutex);
  EXPECT_TRUE(run.restarted.empty());
}

TEST(SidecarSupervisor, AFatalStartUpErrorFailsTheWaitersOnlyOnceItHasBeenReported) {
  FakeHost host;  // nothing to spawn
  std::promise<std::string> reported;
  std::promise<void> closed;
  auto close = closed.get_future().share();
  SupervisedRun run(host, 60s, [&](const std::string& message) {
    reported.set_value(message);
    close.wait();  // the error box is open
  });
  EXPECT_EQ(reported.get_future().get(), "Failed to spawn sidecar: No such file or directory (os error 2)");
  EXPECT_FALSE(run.state.server_ready().wait_for(200ms).has_value()) << "answered while the box is open";
  closed.set_value();
  EXPECT_EQ(ensure_server_ready_blocking(run.state).error(), "Failed to get server status");
}

}  // namespace
}  // namespace zentil
