// What the user keeps when things go wrong, against the spawned program: a disk that fills
// during an answer, events too large for a subscriber's queue, a slow subscriber that comes
// back, kill -9 during a burst of prompts, calls repeated or without a name, and processes left
// behind by a hard kill.

#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>

#include <atomic>
#include <cstdlib>
#include <map>
#include <random>
#include <set>

#include "support/spawned_agent.h"

namespace agentry::testing {
namespace {

std::string post_request(const std::string& target, const std::string& body) {
  return "POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

// The parts of one message as the page would hold them after applying the events: complete
// records, deltas at their offsets (ASCII text here), removals; a record sent without its large
// fields marks the part as to be fetched.
struct ShownParts {
  std::map<std::string, std::string> text;  // by part id
  std::set<std::string> fetched;            // parts that came without their large fields
  void apply(const json& payload, const std::string& message) {
    const json& p = payload["properties"];
    if (payload["type"] == "message.part.removed") {
      if (p["messageID"] == message) text.erase(p["partID"].get<std::string>());
      return;
    }
    if (payload["type"] != "message.part.updated" || p["part"]["messageID"] != message) return;
    const std::string id = p["part"]["id"];
    if (p.value("truncated", false)) {
      fetched.insert(id);
    } else if (p.contains("delta")) {
      auto& held = text[id];
      const size_t offset = p["offset"];
      if (offset <= held.size()) held = held.substr(0, offset) + p["delta"].get<std::string>();
    } else {
      text[id] = p["part"].value("text", "");
    }
  }
};

class AgentFaults : public SpawnedAgent {
 protected:
  // Starts the program behind `prefix` (a launcher that execs it), with the user's `extra`
  // configuration.
  void start_behind(std::vector<std::string> prefix, const json& extra = json::object()) {
    Paths paths;
    paths.config_home = dir / "config";
    paths.data_home = dir / "data";
    write_provider_config(paths, provider.base_url());
    json config = json::parse(slurp(paths.config_file()));
    for (const auto& [k, v] : extra.items()) config[k] = v;
    write(paths.config_file(), config.dump(2));
    fs::create_directories(project());
    fs::create_directories(dir / "home");
    fs::create_directories(dir / "data");
    server = std::make_unique<SpawnedServer>(AGENTRY_CLI, dir, std::vector<std::string>{}, std::move(prefix));
    ASSERT_NE(server->port(), 0);
  }

  std::string prompt_body(const std::string& text, bool no_reply = false) const {
    json body = {{"parts", {{{"type", "text"}, {"text", text}}, {{"type", "text"}, {"text", text + " (again)"}}}}};
    if (no_reply) body["noReply"] = true;
    return body.dump();
  }

  // The session's events until it ends (idle or error), from a reader opened before `go`.
  std::vector<json> follow(EventReader& reader, const std::string& session, const std::function<void(const json&)>& each = {},
                           std::chrono::seconds patience = 120s) {
    std::vector<json> seen;
    const auto deadline = std::chrono::steady_clock::now() + patience;
    bool ended = false;
    while (!ended && std::chrono::steady_clock::now() < deadline) {
      auto event = reader.next(5s);
      if (!event || event->comment || !event->data.is_object()) continue;
      const json payload = event->data["payload"];
      if (event_session(payload["properties"]) != session) continue;
      seen.push_back(payload);
      if (each) each(payload);
      if (payload["type"] == "session.idle") ended = true;
      if (payload["type"] == "session.error") {
        // The idle status came before it; nothing of the run follows.
        ended = true;
      }
    }
    EXPECT_TRUE(ended) << "the run ended within " << patience.count() << " s";
    return seen;
  }
};

// The data folder on a small file system of its own that a filler takes up three seconds into
// a streamed answer. Made in a private user and mount namespace; where the system allows none,
// the test is skipped.
TEST_F(AgentFaults, AFullDiskDuringAnAnswerEndsTheTurnAsAnErrorAndShowsOnlyWhatWasStored) {
  if (std::system("unshare -Urm true >/dev/null 2>&1") != 0) GTEST_SKIP() << "no user and mount namespaces here";
  const fs::path trigger = dir / "fill-now";
  // The filler waits for the trigger (outside the small file system), then writes until full.
  const std::string launcher =
      "mount -t tmpfs -o size=24m tmpfs \"$0\" || exit 1; "
      "(for i in $(seq 1200); do [ -e \"$1\" ] && break; sleep 0.05; done; [ -e \"$1\" ] || exit 0; "
      "head -c 100000000 /dev/zero > \"$0/filler\" 2>/dev/null; touch \"$1.done\") & shift; exec \"$@\"";
  std::vector<FakeAction> answer;
  for (int i = 0; i < 150; ++i) {
    answer.push_back(fake::text(std::string(4000, static_cast<char>('a' + i % 26))));
    answer.push_back(fake::delay(100ms));
  }
  answer.push_back(fake::finish("stop"));
  provider.script("main", answer);
  start_behind({"/usr/bin/unshare", "-Urm", "/bin/sh", "-c", launcher, (dir / "data").string(), trigger.string()});
  const std::string session = create_session(project());
  EventReader reader(server->port());
  ASSERT_EQ(send("POST", "/session/" + session + "/message" + query(project()), prompt_body("write a lot")).status, 200);
  ShownParts shown;
  std::string assistant;
  const auto started = std::chrono::steady_clock::now();
  const auto events = follow(reader, session, [&](const json& payload) {
    if (payload["type"] == "message.updated" && payload["properties"]["info"]["role"] == "assistant")
      assistant = payload["properties"]["info"]["id"];
    shown.apply(payload, assistant);
    if (!fs::exists(trigger) && std::chrono::steady_clock::now() - started > 3s) write(trigger, "");
  });
  ASSERT_TRUE(fs::exists(trigger.string() + ".done")) << "the filler ran";

  // Never a normal end: the run ends with session.error naming the cause, and the answer is
  // marked failed with it.
  json error, last_info;
  bool idle = false;
  for (const auto& e : events) {
    if (e["type"] == "session.error") error = e["properties"]["error"];
    if (e["type"] == "session.idle") idle = true;
    if (e["type"] == "message.updated" && e["properties"]["info"]["id"] == assistant) {
      last_info = e["properties"]["info"];
      if (last_info["time"].contains("completed")) {
        EXPECT_TRUE(last_info.contains("error")) << "an end without the error was announced: " << last_info.dump();
      }
    }
  }
  EXPECT_FALSE(idle);
  ASSERT_TRUE(error.is_object()) << "session.error";
  EXPECT_EQ(error["name"], "StorageError");
  EXPECT_NE(error["data"]["message"].get<std::string>().find("full"), std::string::npos) << error.dump();
  EXPECT_EQ(last_info["error"]["name"], "StorageError") << last_info.dump();

  // What the page shows of the answer is what was stored of it, and the stored message says
  // what went wrong.
  const json stored = send("GET", "/session/" + session + "/message/" + assistant + query(project())).json_body();
  EXPECT_EQ(stored["info"]["error"]["name"], "StorageError") << stored["info"].dump();
  std::map<std::string, std::string> kept;
  size_t kept_text = 0;
  for (const auto& part : stored["parts"]) {
    kept[part["id"]] = part.value("text", "");
    kept_text = std::max(kept_text, kept[part["id"]].size());
  }
  EXPECT_LT(kept_text, 150u * 4000) << "the answer was cut by the full disk";
  EXPECT_FALSE(shown.text.empty());
  for (const auto& [id, text] : shown.text) {
    ASSERT_TRUE(kept.contains(id)) << "part " << id << " is shown but was never stored";
    EXPECT_EQ(text.size(), kept[id].size()) << "part " << id << ": shown and stored differ";
  }
}

// A tool server's answer of 9 MB of images and a 10 MB model token, with three subscribers:
// each sees the run end, no event is larger than the stream carries, and the message as stored
// has everything.
TEST_F(AgentFaults, EventsTooLargeForTheStreamReachEverySubscriberWithoutTheirLargeFields) {
  dir.write("pics.sh", R"SH(
while IFS= read -r line; do
  id=$(printf '%s' "$line" | sed -n 's/.*"id":\([0-9]*\).*/\1/p')
  case "$line" in
    *'"initialize"'*) printf '{"jsonrpc":"2.0","id":%s,"result":{"protocolVersion":"2024-11-05","capabilities":{},"serverInfo":{"name":"p","version":"1"}}}\n' "$id" ;;
    *'"tools/list"'*) printf '{"jsonrpc":"2.0","id":%s,"result":{"tools":[{"name":"shot","inputSchema":{"type":"object"}}]}}\n' "$id" ;;
    *'"tools/call"'*)
      img=$(head -c 3000000 /dev/urandom | base64 -w0)
      printf '{"jsonrpc":"2.0","id":%s,"result":{"content":[{"type":"image","mimeType":"image/png","data":"%s"},{"type":"image","mimeType":"image/png","data":"%s"},{"type":"image","mimeType":"image/png","data":"%s"}]}}\n' "$id" "$img" "$img" "$img" ;;
  esac
done
)SH");
  start({{"mcp", "allow"}}, {{"mcp", {{"pics", {{"command", {"/bin/sh", (dir / "pics.sh").string()}}}}}}});
  ASSERT_TRUE(wait_until([&] { return send("GET", "/mcp").json_body()["pics"].value("status", "") == "connected"; }, 30s));
  const std::string token(10 * 1000 * 1000, 'z');
  provider.script("main", {fake::tool_call("pics_shot", "{}", 1, "call_1"), fake::finish("tool_calls")});
  // The token arrives after the part started: it goes out as deltas, the final record without it.
  provider.script("main", {fake::text("Here: "), fake::delay(200ms), fake::text(token), fake::finish("stop")});
  const std::string session = create_session(project());

  struct Subscriber {
    std::unique_ptr<EventReader> reader;
    std::thread thread;
    bool idle = false;
    size_t largest = 0;
    size_t deltas = 0;                // bytes of text that came as deltas
    std::set<std::string> truncated;  // part types that came without their large fields
  };
  std::vector<Subscriber> subscribers(3);
  for (auto& s : subscribers) {
    s.reader = std::make_unique<EventReader>(server->port());
    ASSERT_TRUE(s.reader->next());  // server.connected
  }
  for (auto& s : subscribers)
    s.thread = std::thread([&, &s = s] {
      const auto deadline = std::chrono::steady_clock::now() + 120s;
      while (!s.idle && std::chrono::steady_clock::now() < deadline) {
        auto event = s.reader->next(5s);
        if (!event) continue;
        if (event->comment || !event->data.is_object()) continue;
        s.largest = std::max(s.largest, event->data.dump().size());
        const json& payload = event->data["payload"];
        if (payload["type"] == "message.part.updated" && payload["properties"].value("truncated", false))
          s.truncated.insert(payload["properties"]["part"]["type"].get<std::string>());
        if (payload["type"] == "message.part.updated" && payload["properties"].contains("delta"))
          s.deltas += payload["properties"]["delta"].get<std::string>().size();
        if (payload["type"] == "session.idle" && payload["properties"]["sessionID"] == session) s.idle = true;
      }
    });
  ASSERT_EQ(send("POST", "/session/" + session + "/message" + query(project()), prompt_body("show me")).status, 200);
  for (auto& s : subscribers) s.thread.join();
  size_t largest = 0;
  for (const auto& s : subscribers) {
    EXPECT_TRUE(s.idle) << "every subscriber sees the run end";
    EXPECT_EQ(s.truncated, (std::set<std::string>{"text", "tool"}));
    EXPECT_EQ(s.deltas, token.size()) << "the token came whole, in pieces";
    largest = std::max(largest, s.largest);
  }
  EXPECT_LE(largest, 1100u * 1024) << "the largest event";
  std::cout << "largest event carried: " << largest << " bytes\n";

  // Fetched as the page does, the message has it all.
  const json messages = send("GET", "/session/" + session + "/message" + query(project())).json_body();
  size_t images = 0;
  bool text_whole = false;
  for (const auto& m : messages)
    for (const auto& part : m["parts"]) {
      if (part["type"] == "tool") images += part["state"].value("attachments", json::array()).size();
      if (part["type"] == "text" && part.value("text", "") == "Here: " + token) text_whole = true;
    }
  EXPECT_EQ(images, 3u);
  EXPECT_TRUE(text_whole);
}

// A subscriber dropped for reading too slowly while it was the only one comes back with its
// last event id and resumes, instead of being told to reload everything.
TEST_F(AgentFaults, ASubscriberDroppedForReadingSlowlyResumesFromItsLastEvent) {
  start();
  const std::string session = create_session(project());
  const std::string target = "/session/" + session + query(project());
  const int slow = send_only(server->port(), "GET /global/event HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 4096);
  ASSERT_GE(slow, 0);
  std::string got;
  const auto read_until = [&](const std::string& text) {
    const auto until = std::chrono::steady_clock::now() + 30s;
    while (got.find(text) == std::string::npos && std::chrono::steady_clock::now() < until) {
      pollfd pfd{slow, POLLIN, 0};
      if (::poll(&pfd, 1, 200) <= 0) continue;
      char buffer[4096];
      const ssize_t n = ::recv(slow, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      got.append(buffer, static_cast<size_t>(n));
    }
    return got.find(text) != std::string::npos;
  };
  // Subscribed before the first rename (on a busy machine the rename could be served first).
  ASSERT_TRUE(read_until("server.connected")) << got;
  ASSERT_EQ(send("PATCH", target, json({{"title", "first"}}).dump()).status, 200);
  // Read up to the first numbered event; from here on the subscriber reads nothing.
  ASSERT_TRUE(read_until("first")) << got;
  // 36 renames of 400 kB: past what one subscriber may have queued, within the replay window.
  constexpr int kRenames = 36;
  for (int i = 0; i < kRenames; ++i)
    ASSERT_EQ(send("PATCH", target, json({{"title", std::to_string(i) + std::string(400 * 1000, 't')}}).dump()).status, 200);
  // Drain what reached the socket before the server dropped it, and take the last id seen.
  for (;;) {
    pollfd pfd{slow, POLLIN, 0};
    if (::poll(&pfd, 1, 10000) <= 0) break;
    char buffer[65536];
    const ssize_t n = ::recv(slow, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    got.append(buffer, static_cast<size_t>(n));
  }
  ::close(slow);
  // The last event that arrived whole, and how many renames had.
  std::string last_id;
  int titles_seen = 0;
  for (size_t at = got.find("id: "); at != std::string::npos; at = got.find("id: ", at + 4)) {
    const size_t end = got.find("\n\n", at);
    if (end == std::string::npos) break;
    last_id = got.substr(at + 4, got.find('\n', at) - at - 4);
    if (std::string_view(got).substr(at, end - at).find(std::string(1000, 't')) != std::string_view::npos) ++titles_seen;
  }
  ASSERT_FALSE(last_id.empty());
  ASSERT_LT(titles_seen, kRenames) << "the subscriber was dropped before it had everything";

  EventReader again(server->port(), {{"Last-Event-ID", last_id}});
  int renames = 0;
  bool reload = false;
  for (auto e = again.next(5s); e; e = again.next(2s)) {
    if (e->comment || !e->data.is_object()) continue;
    const std::string type = e->data["payload"]["type"];
    reload |= type == "global.disposed";
    if (type == "session.updated") ++renames;
    if (type == "session.updated" && e->data["payload"]["properties"]["info"]["title"].get<std::string>().starts_with(
                                         std::to_string(kRenames - 1) + "t"))
      break;
  }
  EXPECT_FALSE(reload);
  EXPECT_GT(renames, 0);
  EXPECT_EQ(titles_seen + renames, kRenames) << "every rename arrives once, resumed";
}

// Prompts sent in a burst and cut by kill -9: after the restart, every user message there is
// has all of its parts.
TEST_F(AgentFaults, Kill9DuringABurstOfPromptsLeavesNoPromptWithMissingParts) {
  start();
  const std::string session = create_session(project());
  std::mt19937 random(std::random_device{}());
  constexpr int kRounds = 6, kBurst = 40;
  for (int round = 0; round < kRounds; ++round) {
    std::vector<int> open;
    for (int i = 0; i < kBurst; ++i)
      open.push_back(send_only(server->port(), post_request("/session/" + session + "/message" + query(project()),
                                                            prompt_body("p" + std::to_string(i), true))));
    std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(5, 150)(random)));
    server->kill9();
    for (int fd : open) ::close(fd);
    server = std::make_unique<SpawnedServer>(AGENTRY_CLI, dir);
    ASSERT_NE(server->port(), 0);
    const json messages = send("GET", "/session/" + session + "/message" + query(project())).json_body();
    for (const auto& m : messages)
      EXPECT_EQ(m["parts"].size(), 2u) << "round " << round << ": " << m["info"].dump();
  }
}

// The same call of a tool that does not exist asks before its third run, like any other; a call
// whose name is not a string fails its step, once.
TEST_F(AgentFaults, RepeatedUnknownToolsAskAndANamelessCallFailsItsStepOnce) {
  start();
  {
    SCOPED_TRACE("unknown tool, again and again");
    for (int i = 0; i < 10; ++i)
      provider.script("main", {fake::tool_call("no_such_tool", R"({"x":1})", 1, "call_" + std::to_string(i)),
                               fake::finish("tool_calls")});
    const std::string session = create_session(project());
    const auto turn = run(session, project(), reject);
    ASSERT_EQ(turn.asked.size(), 1u) << turn.types();
    EXPECT_EQ(turn.asked[0]["permission"], "doom_loop");
    EXPECT_EQ(turn.asked[0]["patterns"], json::array({"no_such_tool"}));
    EXPECT_EQ(provider.requests("main").size(), 3u);
    provider.clear("main");
  }
  {
    SCOPED_TRACE("a name that is not a string");
    const json chunk = {{"id", "c"},
                        {"choices", {{{"index", 0},
                                      {"delta", {{"tool_calls", {{{"index", 0}, {"id", "call_x"}, {"type", "function"},
                                                                  {"function", {{"name", 42}, {"arguments", "{}"}}}}}}}}}}}};
    for (int i = 0; i < 5; ++i)
      provider.script("main", {fake::raw("data: " + chunk.dump() + "\n\n"), fake::finish("tool_calls")});
    const size_t before = provider.requests("main").size();
    const std::string session = create_session(project());
    EventReader reader(server->port());
    ASSERT_EQ(send("POST", "/session/" + session + "/message" + query(project()), prompt_body("go")).status, 200);
    const auto events = follow(reader, session);
    EXPECT_EQ(provider.requests("main").size() - before, 1u) << "one paid request";
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back()["type"], "session.error");
    EXPECT_NE(events.back()["properties"]["error"]["data"]["message"].get<std::string>().find("valid name"),
              std::string::npos);
  }
}

// Processes a hard kill left behind that carry the run's marker but left its process groups: a
// `setsid` child of a command, and a terminal's shell that ignores SIGHUP with its child. The
// restart ends them all.
TEST_F(AgentFaults, TheRestartEndsWhatTheKilledRunLeftOutsideItsGroups) {
  start();
  const std::string session = create_session(project());
  const json shell = {{"command", "setsid sleep 300 & echo $! > setsid.pid; sleep 301"}};
  const int command = send_only(server->port(), post_request("/session/" + session + "/shell" + query(project()), shell.dump()));
  const json pty = {{"command", "/bin/sh"}, {"args", {"-c", "trap '' HUP; sleep 302 & echo $$ $! > pty.pid; wait"}}};
  ASSERT_EQ(send("POST", "/pty" + query(project()), pty.dump()).status, 200);
  std::vector<pid_t> left;
  ASSERT_TRUE(wait_until(
      [&] {
        return !slurp(project() / "setsid.pid").empty() && slurp(project() / "pty.pid").find(' ') != std::string::npos;
      },
      30s));
  std::this_thread::sleep_for(200ms);  // the lines are whole
  left.push_back(std::stoi(slurp(project() / "setsid.pid")));
  std::istringstream pty_pids(slurp(project() / "pty.pid"));
  for (pid_t pid; pty_pids >> pid;) left.push_back(pid);
  ASSERT_EQ(left.size(), 3u);
  server->kill9();
  ::close(command);
  for (pid_t pid : left) ASSERT_FALSE(dead(pid)) << pid << " outlived the server, as the fault needs";
  server = std::make_unique<SpawnedServer>(AGENTRY_CLI, dir);
  ASSERT_NE(server->port(), 0);
  for (pid_t pid : left) EXPECT_TRUE(wait_until([&] { return dead(pid); }, 10s)) << pid << " was ended at start";
  for (pid_t pid : left)
    if (!dead(pid)) ::kill(pid, SIGKILL);
}

}  // namespace
}  // namespace agentry::testing
