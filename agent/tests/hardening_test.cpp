// The server under attack from a local process: hostile framing, descriptor exhaustion, odd
// files in a project, handlers that hang, and what other users could read.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <unistd.h>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <regex>
#include <sstream>
#include <thread>

#include "core/event_bus.h"
#include "fake_provider.h"
#include "runner/session_runner.h"
#include "support/loop_fixture.h"
#include "support/test_support.h"

namespace agentry::testing {
namespace {

using namespace std::chrono_literals;

// User plus system CPU time of process `pid` so far, in clock ticks.
long cpu_ticks(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), {});
  // The process name stands in parentheses and may itself hold spaces or ")", so parsing starts
  // after the last ")". Adding 2 skips it and the following space.
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  long utime = 0, stime = 0;
  // Counting starts at 3, the number of the first field left after the name, so 14 and 15 match
  // the numbering in the proc manual: user time, then system time.
  for (int i = 3; fields >> field; ++i) {
    if (i == 14) utime = std::stol(field);
    if (i == 15) {
      stime = std::stol(field);
      break;
    }
  }
  return utime + stime;
}

// The spawned program under test.
class Spawned : public SpawnedServer {
 public:
  // `prefix` holds a command and its arguments to start the program under, as the descriptor test
  // does with prlimit; `extra_env` holds NAME=value entries.
  explicit Spawned(const TempDir& dir, std::vector<std::string> extra_env = {}, std::vector<std::string> prefix = {})
      : SpawnedServer(AGENTRY_CLI, dir, std::move(extra_env), std::move(prefix)) {}
  // The qualification is needed: inside the class the plain name finds this member, which takes no
  // argument.
  long cpu_ticks() const { return testing::cpu_ticks(pid()); }
};

// Sends `bytes` as they are (as far as the server takes them) and returns the status of the
// answer, 0 when none came.
int raw_exchange(std::uint16_t port, const std::string& bytes, bool end_input = false) {
  const int fd = try_connect_loopback(port);
  if (fd < 0) return 0;
  // Limits each blocked send to five seconds, so a server that stops reading cannot hang the test.
  timeval limit{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  size_t done = 0;
  while (done < bytes.size()) {
    // The server may refuse and close while a large request is still being sent. MSG_NOSIGNAL
    // turns the resulting SIGPIPE, which would kill the test process, into an error return.
    const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    // Only ends the sending; the reply is still read below, as an answer may have come before the
    // request was complete.
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  // Closes just the sending half: the server sees the end of input, and its answer can still
  // arrive. A body shorter than its announced length needs this to be recognised.
  if (end_input) ::shutdown(fd, SHUT_WR);
  std::string reply;
  char buffer[4096];
  // Stops at the first line end, since the status line is all that is needed.
  while (reply.find("\r\n") == std::string::npos) {
    pollfd pfd{fd, POLLIN, 0};
    if (::poll(&pfd, 1, 5000) <= 0) break;
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    reply.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  // "HTTP/1.1 " is nine characters long, so atoi starts at the status: "HTTP/1.1 431 ..." gives
  // 431.
  return reply.starts_with("HTTP/1.1 ") ? std::atoi(reply.c_str() + 9) : 0;
}

TEST(AgentHardening, HostileFramingIsRefusedAndTheServerLives) {
  TempDir dir;
  Spawned server(dir);
  ASSERT_NE(server.port(), 0);
  // Ends with the blank line that closes the header, so a case only appends its chunks and
  // trailers.
  const std::string chunked = "POST /session HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n";
  // Each field is 6 bytes, so the loop stops after 174,763 of them, at 1,048,578 bytes: a large
  // total without any single large field.
  std::string small_fields;
  while (small_fields.size() < 1024 * 1024) small_fields += "T: v\r\n";
  struct Case {
    const char* name;
    std::string request;
    int status;
    bool end_input = false;
  };
  // The two 40,000-byte fields reach 80,000 only when header and trailers are counted together.
  // The control case at the end must succeed, so a server that refused every chunked body would
  // fail here.
  const std::vector<Case> cases = {
      {"trailer value of 70,000 bytes", chunked + "0\r\nX: " + std::string(70000, 'a') + "\r\n\r\n", 431},
      {"trailer name of 70,000 bytes", chunked + "0\r\n" + std::string(70000, 'N') + ": v\r\n\r\n", 431},
      {"1 MB of small trailer fields", chunked + "0\r\n" + small_fields + "\r\n", 431},
      {"header and trailers together over the limit",
       "POST /session HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Big: " + std::string(40000, 'h') +
           "\r\nTransfer-Encoding: chunked\r\n\r\n0\r\nY-Big: " + std::string(40000, 't') + "\r\n\r\n",
       431},
      {"header of 70,000 bytes", "GET /session HTTP/1.1\r\nHost: 127.0.0.1\r\nX: " + std::string(70000, 'a') + "\r\n\r\n",
       431},
      {"gzip, chunked", "POST /session HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: gzip, chunked\r\n\r\n0\r\n\r\n",
       501},
      {"chunked, chunked",
       "POST /session HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked, chunked\r\n\r\n0\r\n\r\n", 501},
      {"gzip in a second field",
       "POST /session HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n\r\n"
       "0\r\n\r\n",
       501},
      {"chunked and a length",
       "POST /session HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\nContent-Length: 5\r\n\r\n0\r\n\r\n",
       400},
      {"chunk size not hex", chunked + "zz\r\nabc\r\n0\r\n\r\n", 400},
      {"chunk longer than announced", chunked + "2\r\nabcdef\r\n0\r\n\r\n", 400},
      {"body shorter than its length",
       "POST /session HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 10\r\n\r\nabc", 400, true},
      {"space in a field name", "GET /session HTTP/1.1\r\nHost: 127.0.0.1\r\nBad Name: x\r\n\r\n", 400},
      {"control: chunked body with a small trailer",
       "GET /global/health HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n"
       "3\r\nabc\r\n0\r\nX-Check: 1\r\n\r\n",
       200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(raw_exchange(server.port(), c.request, c.end_input), c.status);
    // Uses a separate request after each case, so a crash or hang is pinned on the input that
    // caused it.
    EXPECT_EQ(http_request(server.port(), "GET", "/global/health").status, 200) << "the server is still there";
  }
}

TEST(AgentHardening, PrivateFilesAndNoPasswordInTheEnvironment) {
  TempDir dir;
  // Left by an older version: group- and world-readable.
  std::filesystem::create_directories(dir / "config/zentil");
  dir.write("config/zentil/agentry.json", "{}");
  dir.write("data/zentil/auth.json", "{}");
  ::chmod((dir / "config/zentil").c_str(), 0755);
  ::chmod((dir / "config/zentil/agentry.json").c_str(), 0644);
  ::chmod((dir / "data/zentil/auth.json").c_str(), 0644);
  const std::string password = "pw-4f1d9c0e7b2a";
  Spawned server(dir, {"AGENTRY_SERVER_USERNAME=agentry", "AGENTRY_SERVER_PASSWORD=" + password});
  ASSERT_NE(server.port(), 0);
  const auto auth = std::vector<std::pair<std::string, std::string>>{{"Authorization", basic_auth("agentry", password)}};
  std::filesystem::create_directories(dir / "proj");
  const std::string q = "?directory=" + url_encode((dir / "proj").string());
  // Both requests come before the checks, so the modes are read after the server has handled a new
  // session and a config change.
  ASSERT_EQ(http_request(server.port(), "POST", "/session" + q, "{}", auth).status, 200);
  ASSERT_EQ(http_request(server.port(), "PATCH", "/global/config", R"({"model":"a/b"})", auth).status, 200);

  auto mode = [](const std::filesystem::path& p) {
    struct stat st {};
    // Keeps just the permission bits. A file that cannot be examined gives -1, which matches no
    // expected mode, so a missing file fails the test.
    return ::stat(p.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 0777) : -1;
  };
  for (const char* file : {"data/zentil/storage.db", "data/zentil/storage.db-wal", "data/zentil/storage.db-shm",
                           "data/zentil/auth.json", "config/zentil/agentry.json"})
    EXPECT_EQ(mode(dir / file), 0600) << file;
  for (const char* folder : {"data/zentil", "config/zentil"}) EXPECT_EQ(mode(dir / folder), 0700) << folder;

  // On Linux this file shows the memory holding the environment the process was started with.
  // Removing a variable with unsetenv does not wipe that memory, so the text itself has to be
  // gone. Entries are separated by NULs, hence the binary read into a string.
  std::ifstream in("/proc/" + std::to_string(server.pid()) + "/environ", std::ios::binary);
  const std::string environ_text((std::istreambuf_iterator<char>(in)), {});
  // Also proves that the file was read: with an empty text the two absence checks below would pass
  // without testing anything.
  EXPECT_NE(environ_text.find("XDG_DATA_HOME="), std::string::npos) << "the rest stays";
  EXPECT_EQ(environ_text.find(password), std::string::npos);
  EXPECT_EQ(environ_text.find("AGENTRY_SERVER_PASSWORD"), std::string::npos);
}

TEST(AgentHardening, OutOfDescriptorsTheAcceptLoopWaitsInsteadOfSpinning) {
  TempDir dir;
  // Sets both the soft and the hard limit to 64, so the server cannot raise it again; the 120
  // connections below exceed it.
  Spawned server(dir, {}, {"/usr/bin/prlimit", "--nofile=64:64", "--"});
  ASSERT_NE(server.port(), 0);
  std::vector<int> idle;
  for (int i = 0; i < 120; ++i)
    if (const int fd = try_connect_loopback(server.port()); fd >= 0) idle.push_back(fd);
  std::this_thread::sleep_for(300ms);  // the server has taken what it can
  // Only the difference over the next second counts, which leaves out the work of starting up and
  // accepting.
  const long before = server.cpu_ticks();
  std::this_thread::sleep_for(1s);
  const long spent = server.cpu_ticks() - before;
  // Half the tick rate is half of one core: at 100 ticks a second the bound is 50, while a
  // spinning loop would use about 100.
  EXPECT_LT(spent, ::sysconf(_SC_CLK_TCK) / 2) << "CPU ticks in one second with every descriptor taken";
  // Closing the clients lets the server get its descriptors back, which the health check below
  // relies on.
  for (int fd : idle) ::close(fd);
  int status = 0;
  // Recovery may take a moment, so up to 100 attempts are made with 50 ms between them.
  for (int i = 0; i < 100 && status != 200; ++i) {
    status = http_request(server.port(), "GET", "/global/health").status;
    if (status != 200) std::this_thread::sleep_for(50ms);
  }
  EXPECT_EQ(status, 200);
}

// A backend whose "/stuck" handlers wait until released, as a handler stuck in a system call
// would; everything else answers at once.
class GateBackend : public http::Backend {
 public:
  http::Response handle(http::Request& request) override {
    if (request.path == "/stuck") {
      // Waiting on the condition gives up the mutex, so many handlers can be held here at once.
      std::unique_lock lock(mutex_);
      ++waiting_;
      // Wakes a test thread in wait_for_waiting, which shares this condition variable with the
      // held handlers.
      changed_.notify_all();
      // The predicate looks at the gate first, so a handler that arrives after release() passes
      // without sleeping.
      changed_.wait(lock, [&] { return open_; });
      --waiting_;
      changed_.notify_all();
    }
    http::Response res = http::json_reply({{"path", request.path}});
    res.event_stream = request.path == "/global/event";
    return res;
  }
  EventBus* events() override { return &bus_; }
  std::string default_directory() override { return "/"; }

  // Waits until exactly `n` handlers are held, and returns false after ten seconds. Tests use it
  // in place of a sleep to know that their requests have reached the backend, or with 0 that the
  // handlers have left the gate.
  bool wait_for_waiting(int n) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 10s, [&] { return waiting_ == n; });
  }
  // The gate stays open afterwards, so later "/stuck" requests pass straight through until
  // close_gate() is called.
  void release() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  // Call it only once the released handlers have left: one that has not yet woken would find the
  // gate closed and wait again. The test joins its clients first. No notification is needed, as
  // nothing waits for closing.
  void close_gate() {
    std::lock_guard lock(mutex_);
    open_ = false;
  }

 private:
  EventBus bus_;
  // Guards waiting_ and open_. Both are waited on through the one condition variable, which is why
  // every change that can end a wait uses notify_all.
  std::mutex mutex_;
  std::condition_variable changed_;
  int waiting_ = 0;
  bool open_ = false;
};

TEST(AgentHardening, StuckHandlersLeaveHealthEventsAndOtherRoutesServed) {
  http::ServerOptions options;
  options.access.bound_host = "127.0.0.1";
  // Ten held requests are more than the 2 ready workers but fewer than the maximum of 16, which
  // leaves room for six more.
  options.workers = 2;
  options.max_workers = 16;
  auto server = std::make_unique<http::HttpServer>(options);
  const auto port = server->start();
  ASSERT_TRUE(port);
  auto backend = std::make_shared<GateBackend>();
  server->set_backend(backend);

  // More stuck handlers than the threads kept ready (eight stuck deletes once took them all).
  std::vector<std::thread> clients;
  // Each request blocks until the gate opens, so each needs its own thread. The threads refer to
  // `port` and must be joined before it goes out of scope.
  for (int i = 0; i < 10; ++i) clients.emplace_back([&] { http_request(*port, "DELETE", "/stuck"); });
  ASSERT_TRUE(backend->wait_for_waiting(10));
  EXPECT_EQ(http_request(*port, "GET", "/global/health").status, 200);
  EXPECT_EQ(http_request(*port, "GET", "/session").json_body()["path"], "/session");
  {
    // The inner block closes the event stream before the handlers are released.
    EventReader events(*port);
    EXPECT_EQ(events.status(), 200);
    auto first = events.next(30s);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->data["payload"]["type"], "server.connected");
  }
  // Has to come before the joins, which would otherwise wait for clients whose requests are still
  // held.
  backend->release();
  for (auto& c : clients) c.join();
  clients.clear();

  // Stopping waits a bounded time for a handler that does not return, and says so.
  backend->close_gate();
  clients.emplace_back([&] { http_request(*port, "DELETE", "/stuck"); });
  ASSERT_TRUE(backend->wait_for_waiting(1));
  const auto started = std::chrono::steady_clock::now();
  // False reports that a handler was still running when the 300 ms ended. The 3 s bound below
  // leaves slack for a slow machine.
  EXPECT_FALSE(server->stop(300ms));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
  backend->release();
  // The handler uses the backend and its answer goes back through the server, so it has to leave
  // the gate before the server is destroyed.
  ASSERT_TRUE(backend->wait_for_waiting(0));
  std::this_thread::sleep_for(50ms);  // the released handler hands its answer to the stopped I/O
  server.reset();
  for (auto& c : clients) c.join();
}

TEST(AgentHardening, ReplayWindowIsReleasedWhenNobodyListens) {
  // The 200 events of 32 KiB published below come to 6.25 MiB, more than the 4 MiB window, so the
  // oldest must be dropped even while someone listens. The last size, 256 KiB, is the idle window.
  EventBus bus(5000, 4 * 1024 * 1024, 256 * 1024);
  const std::string blob(32 * 1024, 'x');
  // Kept alive during the publishing, so the bus has a listener and uses the larger window.
  auto subscriber = bus.subscribe([](const BusEvent&) {});
  std::uint64_t first = 0, last = 0;
  for (int i = 0; i < 200; ++i) {
    last = bus.publish(std::nullopt, "lsp.updated", {{"blob", blob}});
    if (i == 0) first = last;
  }
  // With a subscriber: about 4 MB of the latest events stay replayable.
  EXPECT_TRUE(bus.subscribe([](const BusEvent&) {}, bus.run_id() + "-" + std::to_string(first)).gap);
  // A resume point is the run id, a dash and an event number, and replay starts after that event.
  // The last 100 events carry about 3.1 MiB of blobs and still fit in 4 MiB.
  auto recent = bus.subscribe([](const BusEvent&) {}, bus.run_id() + "-" + std::to_string(last - 100));
  EXPECT_FALSE(recent.gap);
  EXPECT_EQ(recent.replay.size(), 100u);
  // Both handles must go before the bus counts as unheard; the subscription that checked the first
  // event ended with its own statement.
  recent.handle.reset();
  subscriber.handle.reset();
  // Nobody left: only the idle window remains, the newest events still replay.
  auto late = bus.subscribe([](const BusEvent&) {}, bus.run_id() + "-" + std::to_string(last - 100));
  // 100 blobs far exceed the idle window of 256 KiB, so part of what was asked for is gone.
  // Subscribing again does not bring it back.
  EXPECT_TRUE(late.gap);
  auto newest = bus.subscribe([](const BusEvent&) {}, bus.run_id() + "-" + std::to_string(last - 3));
  // Three blobs take 96 KiB and fit in the idle window.
  EXPECT_FALSE(newest.gap);
  EXPECT_EQ(newest.replay.size(), 3u);
}

// A FIFO and a device in a project, read by the model: the tool refuses at once, the turn
// ends, and the session can be deleted while health keeps answering.
class AgentHardeningLoop : public LoopServerTest {
 protected:
  // Runs before the test body, so the server and the scripted provider are ready when a test
  // starts.
  AgentHardeningLoop() { start_loop(); }
};

TEST_F(AgentHardeningLoop, NonRegularFilesEndTheTurn) {
  namespace fake = agentry::testing;
  // Nothing ever writes to this FIFO, so an ordinary blocking open for reading would wait without
  // end.
  ASSERT_EQ(::mkfifo((server.project() / "pipe").c_str(), 0600), 0);
  std::vector<std::pair<std::string, std::string>> reads = {{"pipe", "FIFO"}};
  // Creating a device node usually needs root. Where it fails, the case is left out and the FIFO
  // is tested alone.
  if (::mknod((server.project() / "zero").c_str(), S_IFCHR | 0600, makedev(1, 5)) == 0)
    reads.emplace_back("zero", "character device");
  // Each read gets its own scripted model reply and call id, so the model asks for the files one
  // after the other; the plain text scripted last ends the turn.
  for (size_t i = 0; i < reads.size(); ++i) {
    const json args = {{"filePath", reads[i].first}};
    provider.script("main", {fake::tool_call("read", args.dump(), 1, "call_" + std::to_string(i)),
                             fake::finish("tool_calls")});
  }
  provider.script("main", {fake::text("Those are not files."), fake::finish("stop")});
  const auto session = create_session();
  // Connected before the prompt is sent, so the idle event cannot pass unseen.
  EventReader reader(server.port());
  const auto started = std::chrono::steady_clock::now();
  ASSERT_EQ(prompt(session, "Read them").status, 200);
  bool idle = false;
  // Idle events of other sessions are skipped. When none comes within 20 seconds the loop ends
  // with `idle` still false, and the assertion below reports it.
  while (!idle) {
    auto event = reader.next_of("session.idle", 20s);
    if (!event) break;
    idle = event->data["payload"]["properties"]["sessionID"] == session;
  }
  ASSERT_TRUE(idle) << "the turn ended";
  EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);

  const json history = server.get("/session/" + session + "/message").json_body();
  // A tool part without an error adds its whole state as text, so a failure shows what the tool
  // returned instead.
  std::vector<std::string> errors;
  for (const auto& message : history)
    for (const auto& part : message["parts"])
      if (part["type"] == "tool") errors.push_back(part["state"].value("error", part["state"].dump()));
  // Must hold before the next loop, which pairs errors with files by index.
  ASSERT_EQ(errors.size(), reads.size()) << history.dump();
  for (size_t i = 0; i < reads.size(); ++i) EXPECT_NE(errors[i].find(reads[i].second), std::string::npos) << errors[i];

  // The time covers the delete and the health request together, so a session still stuck in a read
  // would show as a delay.
  const auto before_delete = std::chrono::steady_clock::now();
  EXPECT_EQ(server.send("DELETE", "/session/" + session + dir_query()).status, 200);
  EXPECT_EQ(server.get("/global/health").status, 200);
  EXPECT_LT(std::chrono::steady_clock::now() - before_delete, 3s);
}

}  // namespace
}  // namespace agentry::testing
