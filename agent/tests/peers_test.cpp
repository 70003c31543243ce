// Slow peers and hard kills against the spawned program: a terminal client and an event
// subscriber that stop reading, and kill -9 in the middle of a command and of a fork.

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <random>
#include <thread>

#include "core/storage.h"
#include "support/test_support.h"
#include "zentil/common/process.h"
#include "zentil/common/process_ledger.h"

namespace agentry::testing {
namespace {

using namespace std::chrono_literals;

// Starts the real program as a child process and checks, over HTTP and raw sockets, that it copes
// with peers that stop reading, with a tool server that answers wrongly and with its own kill -9.
// A TempDir holds the state on disk, a Project supplies the directory named in session and
// terminal requests, and a Program runs on that state for one scope. The restart tests end one
// Program before the next starts on the same TempDir, so the second meets what the first left
// behind. The socket helpers work against a deadline, so a silent server fails a test rather than
// hanging it.
class Program : public SpawnedServer {
 public:
  explicit Program(const TempDir& dir) : SpawnedServer(AGENTRY_CLI, dir) {}
};

// A file that is missing or cannot be opened reads as an empty string, which lets a caller poll
// for a file that a command has yet to write.
std::string read_text(const std::filesystem::path& file) {
  std::ifstream in(file);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

// Reads from `fd` until `text` has arrived or `limit` passes.
bool read_until(int fd, const std::string& text, std::chrono::milliseconds limit, std::string* got = nullptr) {
  std::string all;
  // The deadline is set once, so a peer that trickles bytes cannot stretch the wait beyond the
  // limit.
  const auto end = std::chrono::steady_clock::now() + limit;
  // The search covers everything received so far, so a text split across two reads is still found.
  while (all.find(text) == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    pollfd pfd{fd, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&pfd, 1, static_cast<int>(left.count())) <= 0) break;
    char buffer[65536];
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    all.append(buffer, static_cast<size_t>(n));
  }
  // Filled on failure too, so a test can print what did arrive. It may hold bytes past the text,
  // and those are gone from the socket for a later read.
  if (got) *got = all;
  return all.find(text) != std::string::npos;
}

std::string upgrade_request(const std::string& target) {
  return "GET " + target +
         " HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
         "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
}

// One masked client text frame (under 126 bytes).
std::string text_frame(const std::string& text) {
  // The first byte marks a final text frame. The second is the mask bit plus the length, so 20
  // characters give 0x94; from 126 on, those seven bits would announce a longer length field
  // instead. The mask key 1, 2, 3, 4 follows.
  std::string frame = {'\x81', static_cast<char>(0x80 | text.size()), 1, 2, 3, 4};
  // i % 4 + 1 walks through the same four key bytes, so the key above and this expression must
  // change together.
  for (size_t i = 0; i < text.size(); ++i) frame.push_back(static_cast<char>(text[i] ^ (i % 4 + 1)));
  return frame;
}

struct Project {
  // The directory is created here so that it exists before a request names it.
  explicit Project(const TempDir& dir) : path(dir / "proj") { std::filesystem::create_directories(path); }
  std::string query() const { return "?directory=" + url_encode(path.string()); }
  std::filesystem::path path;
};

// Peak resident memory of a process, in KiB.
long peak_kib(int pid) {
  // VmHWM is a high-water mark: memory that was taken and freed between two readings still shows
  // in their difference. The result is -1 when the process is gone or the line is absent.
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
  return -1;
}

// Reads from `fd`, keeping only the tail, until `text` has arrived or `limit` passes.
bool drain_until(int fd, const std::string& text, std::chrono::milliseconds limit) {
  std::string tail;
  const auto end = std::chrono::steady_clock::now() + limit;
  while (tail.find(text) == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    pollfd pfd{fd, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&pfd, 1, static_cast<int>(left.count())) <= 0) return false;
    char buffer[65536];
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return false;
    tail.append(buffer, static_cast<size_t>(n));
    // Twice the text's length is enough to join a text split between reads, and it keeps 40 MB
    // from piling up in the test. The loop searches only after this cut, so the text has to come
    // at the very end of what is sent, as "flood-over" does before the sleep.
    if (tail.size() > 2 * text.size()) tail.erase(0, tail.size() - 2 * text.size());
  }
  return true;
}

TEST(AgentPeers, TerminalClientThatStopsReadingHoldsItsCommandAndTheServerLives) {
  TempDir dir;
  Project project(dir);
  Program server(dir);
  ASSERT_NE(server.port(), 0);
  // The shell touches this file only after the pipeline has written all its output, so its
  // existence means that someone took the 40 MB.
  const auto done = dir / "flood-done";
  // 40 MB of output, far more than a client may have queued.
  const json body = {{"command", "/bin/sh"},
                     {"args", {"-c", "head -c 40000000 /dev/zero | tr '\\0' a; touch " + done.string() +
                                         "; echo flood-over; sleep 60"}}};
  const auto pty = http_request(server.port(), "POST", "/pty" + project.query(), body.dump());
  ASSERT_EQ(pty.status, 200) << pty.body;
  const std::string id = pty.json_body()["id"];
  const int slow = send_only(server.port(), upgrade_request("/pty/" + id + "/connect" + project.query()), 4096);
  ASSERT_GE(slow, 0);
  std::string head;
  ASSERT_TRUE(read_until(slow, "\r\n\r\n", 10s, &head));
  ASSERT_TRUE(head.starts_with("HTTP/1.1 101")) << head;
  // Taken after the upgrade, so that start-up and the handshake do not count as memory held for
  // the client.
  const long peak_before = peak_kib(server.pid());
  // From here on the client reads nothing: the terminal stops reading and the command waits,
  // long past the time it needs otherwise.
  EXPECT_FALSE(wait_until([&] { return std::filesystem::exists(done) || dead(server.pid()); }, 10s))
      << "the output went somewhere while the only client read nothing";
  ASSERT_FALSE(dead(server.pid())) << "the server is still running";
  // The bound is 8 MiB of growth, against the 40 MB that the command wants to write.
  EXPECT_LT(peak_kib(server.pid()) - peak_before, 8 * 1024) << "what the server holds for the client stays small";

  // Other terminals go on meanwhile.
  EXPECT_EQ(http_request(server.port(), "GET", "/global/health").status, 200);
  const auto fresh = http_request(server.port(), "POST", "/pty" + project.query(), R"({"command":"/bin/sh"})");
  ASSERT_EQ(fresh.status, 200) << fresh.body;
  const int client = send_only(server.port(), upgrade_request("/pty/" + fresh.json_body()["id"].get<std::string>() +
                                                              "/connect" + project.query()));
  ASSERT_TRUE(read_until(client, "\r\n\r\n", 10s));
  ::send(client, text_frame("echo still-$((2*3))\n").data(), text_frame("echo still-$((2*3))\n").size(), MSG_NOSIGNAL);
  // The terminal may echo the typed line, but that holds "$((2*3))". Only a shell that ran the
  // command can print "still-6".
  EXPECT_TRUE(read_until(client, "still-6", 20s));
  ::close(client);

  // Once the slow client reads, it gets the whole output and the command ends: it was kept
  // waiting, not cut off.
  EXPECT_TRUE(drain_until(slow, "flood-over", 120s));
  // The touch comes before the echo of "flood-over", so once that text has arrived the file must
  // be there.
  EXPECT_TRUE(std::filesystem::exists(done));
  ::close(slow);
}

TEST(AgentPeers, EventSubscriberThatStopsReadingIsDroppedAndTheServerLives) {
  TempDir dir;
  Project project(dir);
  Program server(dir);
  ASSERT_NE(server.port(), 0);
  EventReader slow(server.port(), {}, /*read_nothing=*/true);
  EventReader fast(server.port());
  // Waiting for the first event makes sure that this subscription is live before any rename is
  // sent.
  ASSERT_TRUE(fast.next());  // server.connected
  const auto created = http_request(server.port(), "POST", "/session" + project.query(), "{}");
  ASSERT_EQ(created.status, 200);
  const std::string id = created.json_body()["id"];
  // 40 renames of 512 KB each: 20 MB of events, over what one subscriber may have queued.
  const int total = 40;
  std::atomic<int> received{0};
  // The fast subscriber has to read while the renames go out. Read only afterwards, it would fall
  // behind just like the slow one.
  std::thread reader([&] {
    while (received < total) {
      auto e = fast.next_of("session.updated", 30s);
      // A timeout leaves the loop, so the join below returns and the count shows how many events
      // were missed.
      if (!e) break;
      ++received;
    }
  });
  for (int i = 0; i < total; ++i) {
    // The leading number makes each title differ from the one before, so each request is a real
    // change.
    const json rename = {{"title", std::to_string(i) + std::string(512 * 1024, 't')}};
    ASSERT_EQ(http_request(server.port(), "PATCH", "/session/" + id + project.query(), rename.dump()).status, 200);
  }
  reader.join();
  EXPECT_EQ(received, total) << "the reading subscriber got everything";
  EXPECT_FALSE(dead(server.pid()));
  EXPECT_EQ(http_request(server.port(), "GET", "/global/health").status, 200);
  // A new subscriber shows that the event stream still accepts readers after the flood.
  EventReader late(server.port());
  EXPECT_TRUE(late.next_of("server.connected"));
}

// The start that used to end the program: a tool server whose tool list is not an object.
TEST(AgentPeers, AToolServerWithABadToolListFailsAloneAtEveryStart) {
  TempDir dir;
  // The script answers initialize properly, so the failure can only come from the tool list, whose
  // result is an array. The sed call copies the request's id into the reply; other methods get no
  // answer.
  dir.write("bad.sh", R"SH(
while IFS= read -r line; do
  id=$(printf '%s' "$line" | sed -n 's/.*"id":\([0-9]*\).*/\1/p')
  case "$line" in
    *'"initialize"'*) printf '{"jsonrpc":"2.0","id":%s,"result":{"protocolVersion":"2024-11-05","capabilities":{},"serverInfo":{"name":"b"}}}\n' "$id" ;;
    *'"tools/list"'*) printf '{"jsonrpc":"2.0","id":%s,"result":[1,2,3]}\n' "$id" ;;
  esac
done
)SH");
  dir.write("config/zentil/agentry.json",
            json({{"mcp", {{"bad", {{"type", "local"}, {"command", {"/bin/sh", (dir / "bad.sh").string()}}}}}}}).dump());
  // The second start runs on the directory the first one used, so a failure remembered from the
  // first would show here.
  for (int start = 0; start < 2; ++start) {
    Program server(dir);
    ASSERT_NE(server.port(), 0);
    json status;
    ASSERT_TRUE(wait_until(
        [&] {
          status = http_request(server.port(), "GET", "/mcp").json_body()["bad"];
          // A status of "failed" with the error "Starting" is not yet the outcome, so polling goes
          // on until another error replaces it.
          return status.value("status", "") == "failed" && status.value("error", "") != "Starting";
        },
        30s))
        << status.dump();
    EXPECT_NE(status["error"].get<std::string>().find("tools/list result is a list"), std::string::npos) << status.dump();
    EXPECT_EQ(http_request(server.port(), "GET", "/global/health").status, 200);
    EXPECT_FALSE(dead(server.pid()));
  }
}

TEST(AgentPeers, Kill9DuringACommandLeavesNothingOfItAfterTheRestart) {
  TempDir dir;
  Project project(dir);
  // A process of ours in a group of its own that no run recorded: a later start leaves it be,
  // even when a record names its group (the marker is missing).
  auto bystander = zentil::process::spawn({.program = "sleep", .args = {"120"}}, nullptr);
  ASSERT_TRUE(bystander);
  const pid_t bystander_pid = (*bystander)->pid();
  std::filesystem::create_directories(dir / "data/zentil/processes");
  // The group and the start ticks are those of the live process, so a mismatch there cannot be
  // what spares it.
  dir.write("data/zentil/processes/" + std::to_string(bystander_pid) + "-forged.json",
            json({{"group", bystander_pid},
                  {"start", zentil::process::start_ticks(bystander_pid)},
                  {"token", "forged"},
                  {"owner", 1},
                  {"ownerStart", 1}})
                .dump());
  pid_t background = 0;
  {
    Program server(dir);
    ASSERT_NE(server.port(), 0);
    const auto created = http_request(server.port(), "POST", "/session" + project.query(), "{}");
    ASSERT_EQ(created.status, 200);
    const std::string id = created.json_body()["id"];
    // A job in the background and one in front: neither is the process the server started.
    const json shell = {{"command", "sleep 300 & echo $! > bg.pid; sleep 301; echo never"}};
    // Written out by hand because the command sleeps for 301 seconds: a helper that waits for the
    // response would block here, while the test must go on to the kill.
    const std::string request = "POST /session/" + id + "/shell" + project.query() +
                                " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: " +
                                std::to_string(shell.dump().size()) + "\r\n\r\n" + shell.dump();
    const int fd = send_only(server.port(), request);
    // The shell creates bg.pid before echo writes to it, so the wait is for content and not for
    // the file.
    ASSERT_TRUE(wait_until([&] { return !read_text(project.path / "bg.pid").empty(); }, 30s));
    background = std::stoi(read_text(project.path / "bg.pid"));
    server.kill9();
    ::close(fd);
  }
  // The fault this guards against: the job outlives the server.
  ASSERT_FALSE(dead(background));
  Program again(dir);
  ASSERT_NE(again.port(), 0);
  EXPECT_TRUE(wait_until([&] { return dead(background); }, 10s)) << "the old run's job was ended at start";
  EXPECT_FALSE(dead(bystander_pid)) << "a process without the run's marker is never signalled";
  (*bystander)->kill();
  // The forged record is cleared away too, although its process was left running.
  EXPECT_TRUE(std::filesystem::is_empty(dir / "data/zentil/processes"));
}

TEST(AgentPeers, Kill9DuringAForkLeavesNoPartialFork) {
  TempDir dir;
  Project project(dir);
  constexpr int kMessages = 60, kParts = 5;
  std::string source;
  {
    Program server(dir);
    ASSERT_NE(server.port(), 0);
    const auto created = http_request(server.port(), "POST", "/session" + project.query(), R"({"title":"big"})");
    ASSERT_EQ(created.status, 200);
    source = created.json_body()["id"];
  }
  {
    // Opened directly only after the server's scope has ended, and closed again before the next
    // server starts, so the two do not share the database. This fills the session without 360
    // requests.
    auto storage = Storage::open(dir / "data/zentil/storage.db");
    ASSERT_TRUE(storage) << storage.error();
    const std::string text(20 * 1024, 'w');
    for (int m = 0; m < kMessages; ++m) {
      char id[32];
      // Zero padding keeps the ids in creation order when sorted as text: msg_0009 comes before
      // msg_0010.
      std::snprintf(id, sizeof id, "msg_%04d", m);
      ASSERT_TRUE((*storage)->put_message(
          {{"id", id}, {"sessionID", source}, {"role", "user"}, {"time", {{"created", 1000 + m}}}}));
      for (int p = 0; p < kParts; ++p)
        ASSERT_TRUE((*storage)->put_part({{"id", std::string(id) + "_p" + std::to_string(p)},
                                          {"sessionID", source},
                                          {"messageID", id},
                                          {"type", "text"},
                                          {"text", text}}));
    }
  }
  const std::string fork = "POST /session/" + source + "/fork" + project.query() +
                           " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: 2\r\n\r\n{}";
  // One whole fork first, to learn how long one takes here; the kills then fall inside that span.
  std::chrono::milliseconds span{};
  {
    Program server(dir);
    ASSERT_NE(server.port(), 0);
    const auto started = std::chrono::steady_clock::now();
    ASSERT_EQ(http_request(server.port(), "POST", "/session/" + source + "/fork" + project.query(), "{}").status, 200);
    span = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
  }
  std::mt19937 random(std::random_device{}());
  for (int round = 0; round < 8; ++round) {
    {
      Program server(dir);
      ASSERT_NE(server.port(), 0);
      const int fd = send_only(server.port(), fork);
      const auto longest = static_cast<int>(span.count());
      // Both ends of the range count: at 0 the kill may come before the fork begins, at the full
      // span it may come after the end. The loop below accepts either outcome.
      std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(0, longest)(random)));
      server.kill9();
      ::close(fd);
    }
    Program server(dir);
    ASSERT_NE(server.port(), 0);
    const json sessions = http_request(server.port(), "GET", "/session" + project.query()).json_body();
    for (const auto& s : sessions) {
      // What remains are the forks: the timed one and those of the rounds so far, so earlier forks
      // are checked again after each later kill.
      if (s["id"] == source) continue;
      const json messages = http_request(server.port(), "GET", "/session/" + s["id"].get<std::string>() + "/message" +
                                                                   project.query()).json_body();
      size_t parts = 0;
      for (const auto& m : messages) parts += m["parts"].size();
      // A killed fork may be missing from the list, but one that is listed must be whole, with 60
      // messages and 60 * 5 = 300 parts.
      EXPECT_EQ(messages.size(), static_cast<size_t>(kMessages)) << s["title"] << " in round " << round;
      EXPECT_EQ(parts, static_cast<size_t>(kMessages * kParts)) << s["title"] << " in round " << round;
    }
  }
}

}  // namespace
}  // namespace agentry::testing
