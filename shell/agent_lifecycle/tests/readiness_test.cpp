#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <thread>

#include "cli_sync.h"
#include "fake_host.h"
#include "job_object.h"
#include "log_state.h"
#include "server_ready_async.h"
#include "server_state.h"
#include "start_agent_server.h"

using namespace std::chrono_literals;
using zentil::test::FakeHost;

namespace zentil {
namespace {

bool dead(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;
  return line[line.rfind(')') + 2] == 'Z';
}

bool gone_within(pid_t pid, std::chrono::milliseconds limit) {
  for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
    if (dead(pid)) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

std::shared_ptr<process::Child> sleeper() {
  auto child = process::spawn({.program = "/bin/sh", .args = {"-c", "sleep 30 & sleep 30"}}, nullptr);
  EXPECT_TRUE(child) << child.error();
  return std::shared_ptr<process::Child>(std::move(*child));
}

}  // namespace

TEST(Limits, RealValues) {
  const StartupLimits limits;
  EXPECT_EQ(limits.readiness, 30s);
  EXPECT_EQ(limits.poll_pause, 10ms);
  EXPECT_EQ(limits.probe, 3s);
  EXPECT_EQ(limits.debug_config, 15s);
  EXPECT_EQ(kCliVersionLimit, 10s);
  EXPECT_EQ(LogState::kMaxLines, 200u);
}

TEST(ServerReady, EveryWaiterGetsTheSameOutcomeBeforeAndAfterCompletion) {
  auto [sender, future] = make_server_ready_channel();
  std::vector<std::thread> early;
  std::vector<ServerReadyResult> early_results(3);
  for (int i = 0; i < 3; ++i) early.emplace_back([&, i, f = future] { early_results[i] = f.wait(); });
  std::atomic<int> callbacks = 0;
  future.on_complete([&](const ServerReadyResult& r) {
    EXPECT_EQ(r->value().url, "http://127.0.0.1:4096");
    ++callbacks;
  });
  EXPECT_FALSE(future.wait_for(20ms));

  sender.send(ServerReadyData{"http://127.0.0.1:4096", std::string("pw")});
  for (auto& t : early) t.join();
  for (auto& r : early_results) EXPECT_EQ(r->value().password, "pw");
  EXPECT_EQ(callbacks, 1);

  // Late waiters: at once, same value.
  future.on_complete([&](const ServerReadyResult&) { ++callbacks; });
  EXPECT_EQ(callbacks, 2);
  ServerState state(nullptr, future);
  EXPECT_EQ(record::to_json(*ensure_server_ready_blocking(state)).dump(), R"({"url":"http://127.0.0.1:4096","password":"pw"})");
}

TEST(ServerReady, ErrorTextAndMissingResultReachThePage) {
  {
    auto [sender, future] = make_server_ready_channel();
    sender.send(std::unexpected(std::string("Failed to spawn Zentil Server. Logs:\nx")));
    ServerState state(nullptr, future);
    EXPECT_EQ(ensure_server_ready_blocking(state).error(), "Failed to spawn Zentil Server. Logs:\nx");
  }
  {
    std::optional<ServerReadyFuture> future;
    {
      auto channel = make_server_ready_channel();
      future = channel.second;
    }  // sender dropped without a value
    ServerState state(nullptr, *future);
    EXPECT_FALSE(future->wait().has_value());
    EXPECT_EQ(ensure_server_ready_blocking(state).error(), "Failed to get server status");
  }
  // A server the application did not start answers with a null password.
  EXPECT_EQ(record::to_json(ServerReadyData{"http://h:1", std::nullopt}).dump(), R"({"url":"http://h:1","password":null})");
}

TEST(ServerReady, AwaitableOnTheRunTimeDoesNotBlockWorkers) {
  auto [sender, future] = make_server_ready_channel();
  boost::asio::io_context io;
  std::vector<std::string> seen;
  for (int i = 0; i < 2; ++i) {
    boost::asio::co_spawn(
        io,
        [&, f = future]() -> boost::asio::awaitable<void> {
          auto r = co_await async_wait_server_ready(f, io.get_executor(), boost::asio::use_awaitable);
          seen.push_back(outcome_of(r)->url);
        },
        boost::asio::detached);
  }
  io.poll();
  EXPECT_TRUE(seen.empty());
  ServerState state(nullptr, future);
  std::optional<ServerReadyOutcome> via_callback;
  ensure_server_ready(state, [&](ServerReadyOutcome r) { via_callback = std::move(r); });
  sender.send(ServerReadyData{"http://127.0.0.1:1", std::string()});
  io.run();
  EXPECT_EQ(seen, (std::vector<std::string>{"http://127.0.0.1:1", "http://127.0.0.1:1"}));
  ASSERT_TRUE(via_callback);
  EXPECT_EQ((*via_callback)->password, "");
}

TEST(KillSidecar, StopsTheWholeGroupOnceThenReportsMissingState) {
  FakeHost host;
  kill_sidecar(nullptr, host);
  EXPECT_EQ(host.stdout_text(), "Server not running\n");

  auto [sender, future] = make_server_ready_channel();
  ServerState state(nullptr, future);
  auto child = sleeper();
  const pid_t pid = child->pid();
  state.set_sidecar_child(child);
  child.reset();
  kill_sidecar(&state, host);
  kill_sidecar(&state, host);
  EXPECT_EQ(host.stdout_text(), "Server not running\nKilled server\nServer state missing\n");
  EXPECT_TRUE(gone_within(pid, 3s));
}

TEST(KillSidecar, ReplacingTheChildReleasesItWithoutKilling) {
  auto [sender, future] = make_server_ready_channel();
  ServerState state(nullptr, future);
  auto first = sleeper();
  state.set_sidecar_child(first);
  state.set_sidecar_child(nullptr);
  EXPECT_FALSE(first->wait_for(100ms));
  first->kill();
}

TEST(LogStateBuffer, KeepsTheLast200LinesInOrder) {
  LogState log;
  for (int i = 0; i < 250; ++i) log.append("[STDOUT] line " + std::to_string(i) + "\n");
  const auto lines = log.lines();
  ASSERT_EQ(lines.size(), 200u);
  EXPECT_EQ(lines.front(), "[STDOUT] line 50\n");
  EXPECT_EQ(lines.back(), "[STDOUT] line 249\n");
  EXPECT_TRUE(log.joined().starts_with("[STDOUT] line 50\n[STDOUT] line 51\n"));
}

TEST(JobObject, AssignsLiveGroupLeadersAndKillsThemWhenReleased) {
  FakeHost host;
  auto child = sleeper();
  const pid_t pid = child->pid();
  {
    JobObjectState job(host);
    job.assign_process(static_cast<std::uint32_t>(pid));
    EXPECT_EQ(host.stdout_text(), "Assigned process " + std::to_string(pid) + " to job object for automatic cleanup\n");

    auto ended = sleeper();
    const pid_t ended_pid = ended->pid();
    ended->kill();
    ended->wait();
    job.assign_process(static_cast<std::uint32_t>(ended_pid));
    EXPECT_EQ(host.stderr_text(), "Failed to assign process " + std::to_string(ended_pid) +
                                      " to job object: No such process (os error 3)\n");
    EXPECT_EQ(job.assigned(), std::vector<pid_t>{pid});
    EXPECT_FALSE(child->wait_for(50ms));
  }
  EXPECT_TRUE(child->wait_for(3s));
}

}  // namespace zentil
