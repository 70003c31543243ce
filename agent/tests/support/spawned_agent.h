#pragma once

// The real program over temporary folders with a scripted model behind it: a test scripts the
// model's tool calls, sends a prompt and follows the session until it is idle, answering each
// permission request as it chooses.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <atomic>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fake_provider.h"
#include "support/fixture_files.h"
#include "support/loop_fixture.h"
#include "support/test_support.h"
#include "zentil/common/process.h"

namespace agentry::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
namespace fake = agentry::testing;

inline constexpr auto kPatience = 60s;  // a busy machine; nothing waits this long when things work

// What one turn showed: the session's events in order, the permission requests among them.
struct Turn {
  std::vector<json> events;
  std::vector<json> asked;
  bool idle = false;
  std::string types() const {
    std::string out;
    for (const auto& e : events) out += e["type"].get<std::string>() + " ";
    return out;
  }
  // The index of the first event of `type` whose properties satisfy `pred`, or -1.
  long find(const std::string& type, const std::function<bool(const json&)>& pred = {}) const {
    for (size_t i = 0; i < events.size(); ++i)
      if (events[i]["type"] == type && (!pred || pred(events[i]["properties"]))) return static_cast<long>(i);
    return -1;
  }
  long tool(const std::string& status) const {
    return find("message.part.updated",
                [&](const json& p) { return p["part"]["type"] == "tool" && p["part"]["state"]["status"] == status; });
  }
  json tool_state() const {
    json state;
    for (const auto& e : events)
      if (e["type"] == "message.part.updated" && e["properties"]["part"]["type"] == "tool")
        state = e["properties"]["part"]["state"];
    return state;
  }
};

// The real program over temporary folders, the scripted model behind it.
class SpawnedAgent : public ::testing::Test {
 protected:
  SpawnedAgent() {
    provider.set_fallback([](const fake::RecordedRequest&) {
      return std::vector<fake::FakeAction>{fake::text("done"), fake::finish("stop")};
    });
  }

  // `permission`: the user's own rules; `extra`: more of the user's configuration.
  void start(const json& permission = nullptr, const json& extra = json::object(),
             std::vector<std::string> env = {}) {
    Paths paths;
    paths.config_home = dir / "config";
    paths.data_home = dir / "data";
    testing::write_provider_config(paths, provider.base_url());
    json config = json::parse(slurp(paths.config_file()));
    if (!permission.is_null()) config["permission"] = permission;
    for (const auto& [k, v] : extra.items()) config[k] = v;
    write(paths.config_file(), config.dump(2));
    fs::create_directories(project());
    fs::create_directories(dir / "home");
    env_ = std::move(env);
    server = std::make_unique<testing::SpawnedServer>(AGENTRY_CLI, dir, env_);
    ASSERT_NE(server->port(), 0);
  }

  // Kills the program with SIGKILL and starts it again over the same folders.
  void restart() {
    server->kill9();
    server = std::make_unique<testing::SpawnedServer>(AGENTRY_CLI, dir, env_);
    ASSERT_NE(server->port(), 0);
  }

  fs::path project() const { return dir / "project"; }
  std::string query(const fs::path& folder) const { return "?directory=" + testing::url_encode(folder.string()); }
  testing::HttpResult send(const std::string& method, const std::string& target, const std::string& body = {}) {
    return testing::http_request(server->port(), method, target, body);
  }
  std::string create_session(const fs::path& folder) {
    return send("POST", "/session" + query(folder)).json_body()["id"].get<std::string>();
  }
  testing::HttpResult respond(const std::string& session, const std::string& id, const std::string& response,
                              const fs::path& folder) {
    return send("POST", "/session/" + session + "/permissions/" + id + query(folder), json{{"response", response}}.dump());
  }

  // Scripts the model's calls, one step each; once they are used up the model says "done"
  // (a refused call ends the run before that).
  void script(const std::vector<std::pair<std::string, json>>& calls) {
    int n = 0;
    for (const auto& [tool, args] : calls)
      provider.script("main", {fake::tool_call(tool, args.dump(), 1, "call_" + std::to_string(++n)), fake::finish("tool_calls")});
  }

  // Sends a prompt and follows the session until it is idle, answering each permission
  // request with what `answer` says.
  Turn run(const std::string& session, const fs::path& folder,
           const std::function<std::string(const json& asked)>& answer) {
    Turn turn;
    EventReader reader(server->port());
    json body = {{"parts", {{{"type", "text"}, {"text", "go"}}}}};
    EXPECT_EQ(send("POST", "/session/" + session + "/message" + query(folder), body.dump()).status, 200);
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (std::chrono::steady_clock::now() < deadline) {
      auto event = reader.next(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()));
      if (!event) break;
      if (event->comment || !event->data.is_object()) continue;
      const json payload = event->data["payload"];
      const json& p = payload["properties"];
      if (testing::event_session(p) != session) continue;
      turn.events.push_back(payload);
      if (payload["type"] == "permission.asked") {
        turn.asked.push_back(p);
        EXPECT_EQ(respond(session, p["id"], answer(p), folder).status, 200);
      }
      if (payload["type"] == "session.idle") {
        turn.idle = true;
        break;
      }
    }
    EXPECT_TRUE(turn.idle) << turn.types();
    return turn;
  }

  testing::TempDir dir;
  fake::FakeProvider provider;
  std::unique_ptr<testing::SpawnedServer> server;

 private:
  std::vector<std::string> env_;
};

inline std::string reject(const json&) { return "reject"; }

// A loopback port that hands each connection to `serve` (then closes it) and counts them.
class LoopbackPeer {
 public:
  explicit LoopbackPeer(std::function<void(int fd)> serve = {}) : serve_(std::move(serve)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&addr), len), 0);
    EXPECT_EQ(::listen(fd_, 16), 0);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] {
      for (;;) {
        const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) return;
        ++hits_;
        if (serve_) serve_(c);
        ::close(c);
      }
    });
  }
  ~LoopbackPeer() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }
  LoopbackPeer(const LoopbackPeer&) = delete;
  LoopbackPeer& operator=(const LoopbackPeer&) = delete;
  std::uint16_t port() const { return port_; }
  int hits() const { return hits_; }

 private:
  std::function<void(int fd)> serve_;
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<int> hits_{0};
  std::thread thread_;
};

}  // namespace agentry::testing
