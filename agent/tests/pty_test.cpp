// Terminals: the UTF-8 cutter, the /pty routes and the WebSocket through the real server.
#include <utility>

#include <gtest/gtest.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include "pty/utf8_stream.h"
#include "support/test_support.h"

namespace agentry::testing {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace ws = beast::websocket;
using namespace std::chrono_literals;

const std::string kFffd = "\xEF\xBF\xBD";

TEST(Utf8Stream, ReassemblesSplitSequencesAndReplacesInvalidBytes) {
  struct Case {
    std::vector<std::string> reads;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {{"a\xE9\xA1", "\xB9" "b"}, "a\xE9\xA1\xB9" "b"},        // 项 cut after two bytes
      {{"\xE9", "\xA1", "\xB9"}, "\xE9\xA1\xB9"},              // one byte per read
      {{"\xC3", "\xA9"}, "\xC3\xA9"},                          // é
      {{"\xF0\x9F", "\x98\x80"}, "\xF0\x9F\x98\x80"},          // 😀
      {{"x\xFFy"}, "x" + kFffd + "y"},                         // never valid
      {{"\xC0\xAF"}, kFffd + kFffd},                           // overlong
      {{"\xED\xA0\x80"}, kFffd + kFffd + kFffd},               // surrogate
      {{"\xE9\xA1" "z"}, kFffd + "z"},                         // cut short by ASCII
      {{"ok\xE9\xA1"}, "ok" + kFffd},                          // stream ends mid-sequence
  };
  for (const auto& c : cases) {
    pty::Utf8Stream stream;
    std::string out;
    for (const auto& r : c.reads) out += stream.feed(r);
    out += stream.finish();
    EXPECT_EQ(out, c.expected) << ::testing::PrintToString(c.reads);
  }
}

// A WebSocket client whose every wait is bounded.
class WsClient {
 public:
  // The handshake's HTTP status (101 when accepted).
  // A `receive_buffer` (bytes) keeps what the system holds for a client that stops reading small.
  int connect(std::uint16_t port, const std::string& target,
              const std::vector<std::pair<std::string, std::string>>& headers = {}, int receive_buffer = 0) {
    auto& socket = beast::get_lowest_layer(ws_).socket();
    if (receive_buffer > 0) {
      socket.open(net::ip::tcp::v4());
      socket.set_option(net::socket_base::receive_buffer_size(receive_buffer));
    }
    beast::get_lowest_layer(ws_).expires_after(5s);
    beast::get_lowest_layer(ws_).connect(net::ip::tcp::endpoint(net::ip::make_address("127.0.0.1"), port));
    ws_.set_option(ws::stream_base::decorator([headers](ws::request_type& req) {
      for (const auto& [k, v] : headers) req.set(k, v);
    }));
    ws_.read_message_max(64 * 1024 * 1024);
    ws::response_type res;
    beast::error_code result;
    ws_.async_handshake(res, "127.0.0.1:" + std::to_string(port), target,
                        [&](beast::error_code ec) { result = ec; });
    run();
    return static_cast<int>(res.result_int());
  }

  // Reads frames until `needle` shows up in the text so far; false on close or timeout.
  bool read_until(const std::string& needle, std::chrono::milliseconds limit = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (text.find(needle) == std::string::npos) {
      if (!read_one(deadline)) return false;
    }
    return true;
  }

  // Reads until the server closes; the close code (or -1).
  int read_close(std::chrono::milliseconds limit = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (read_one(deadline)) {
    }
    return closed ? ws_.reason().code : -1;
  }

  // Reads and forgets frames until `bytes` more have arrived; false on close or timeout (a
  // timeout ends the connection).
  bool drain(std::size_t bytes, std::chrono::milliseconds limit = 30s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    const std::size_t until = received + bytes;
    while (received < until)
      if (!read_one(deadline, false)) return false;
    return true;
  }

  void send(const std::string& data, bool binary = false) {
    ws_.binary(binary);
    beast::get_lowest_layer(ws_).expires_after(5s);
    ws_.async_write(net::buffer(data), [](beast::error_code, std::size_t) {});
    run();
  }

  void close() {
    beast::get_lowest_layer(ws_).expires_after(2s);
    ws_.async_close(ws::close_code::normal, [](beast::error_code) {});
    run();
  }

  std::string text;
  std::atomic<std::size_t> received{0};  // bytes of all frames read
  bool closed = false;
  bool all_text = true;

 private:
  bool read_one(std::chrono::steady_clock::time_point deadline, bool keep = true) {
    const auto left = deadline - std::chrono::steady_clock::now();
    if (left <= 0s) return false;
    beast::get_lowest_layer(ws_).expires_after(left);
    beast::flat_buffer buffer;
    beast::error_code result;
    ws_.async_read(buffer, [&](beast::error_code ec, std::size_t) { result = ec; });
    run();
    if (result == ws::error::closed) closed = true;
    if (result) return false;
    all_text = all_text && ws_.got_text();
    received += buffer.size();
    if (keep) text += beast::buffers_to_string(buffer.data());
    return true;
  }
  void run() {
    ioc_.restart();
    ioc_.run();
  }

  net::io_context ioc_;
  ws::stream<beast::tcp_stream> ws_{ioc_};
};

json create_pty(TestServer& server, const json& body) {
  auto res = server.send("POST", "/pty?directory=" + url_encode(server.project().string()), body.dump());
  EXPECT_EQ(res.status, 200) << res.body;
  return res.json_body();
}

std::string connect_target(TestServer& server, const std::string& id) {
  return "/pty/" + id + "/connect?directory=" + url_encode(server.project().string());
}

TEST(PtyRoutes, EchoResizeAndExitWithCloseCode1000) {
  TestServer server;
  EventReader events(server.port());
  auto pty = create_pty(server, {{"title", "one"}, {"command", "/bin/sh"}});
  const std::string id = pty["id"];
  EXPECT_EQ(id.rfind("pty_", 0), 0u);
  EXPECT_EQ(pty["status"], "running");
  EXPECT_EQ(server.get("/pty").json_body().size(), 1u);

  WsClient client;
  ASSERT_EQ(client.connect(server.port(), connect_target(server, id)), 101);
  client.send("echo hi-$((20+22))\n");
  ASSERT_TRUE(client.read_until("hi-42")) << client.text;

  auto put = server.send("PUT", "/pty/" + id, R"({"size":{"rows":33,"cols":101}})");
  ASSERT_EQ(put.status, 200) << put.body;
  client.send("stty size\n");
  ASSERT_TRUE(client.read_until("33 101")) << client.text;

  client.send("exit 3\n");
  EXPECT_EQ(client.read_close(), 1000);
  EXPECT_TRUE(client.all_text);
  auto exited = events.next_of("pty.exited");
  ASSERT_TRUE(exited);
  EXPECT_EQ(exited->data["payload"]["properties"]["id"], id);
  EXPECT_EQ(exited->data["payload"]["properties"]["exitCode"], 3);
  EXPECT_EQ(server.get("/pty/" + id).json_body()["status"], "exited");

  EXPECT_EQ(server.send("DELETE", "/pty/" + id).status, 200);
  EXPECT_TRUE(events.next_of("pty.deleted"));
  EXPECT_EQ(server.get("/pty/" + id).status, 404);
}

TEST(PtyRoutes, OutputCutInsideACharacterArrivesWhole) {
  TestServer server;
  // 项 is E9 A1 B9: the first two bytes, a pause, then the last one; then a byte that is
  // never valid.
  auto pty = create_pty(server, {{"command", "/bin/sh"},
                                 {"args", {"-c", "sleep 0.5; printf 'A\\351\\241'; sleep 0.3; printf '\\271B\\377C'; sleep 5"}}});
  WsClient client;
  ASSERT_EQ(client.connect(server.port(), connect_target(server, pty["id"])), 101);
  ASSERT_TRUE(client.read_until("C")) << client.text;
  EXPECT_NE(client.text.find("A\xE9\xA1\xB9" "B" + kFffd + "C"), std::string::npos) << client.text;
  EXPECT_TRUE(client.all_text);
}

TEST(PtyRoutes, OutputWhileDetachedIsFlushedOnceOnTheNextConnect) {
  TestServer server;
  auto pty = create_pty(server, {{"command", "/bin/sh"}, {"args", {"-c", "printf 'kept-while-away\\n'; exec /bin/sh"}}});
  const std::string id = pty["id"];
  std::this_thread::sleep_for(500ms);
  {
    WsClient first;
    ASSERT_EQ(first.connect(server.port(), connect_target(server, id)), 101);
    ASSERT_TRUE(first.read_until("kept-while-away")) << first.text;
    first.close();
  }
  WsClient second;
  ASSERT_EQ(second.connect(server.port(), connect_target(server, id)), 101);
  second.send("echo done-$((1+1))\n");
  ASSERT_TRUE(second.read_until("done-2")) << second.text;
  EXPECT_EQ(second.text.find("kept-while-away"), std::string::npos) << second.text;
}

TEST(PtyRoutes, UpgradeRefusals) {
  TestServer server({.password = "s3cret"});
  auto pty = create_pty(server, {{"command", "/bin/sh"}});
  const std::string id = pty["id"];
  const std::string target = connect_target(server, id);
  struct Case {
    const char* name;
    std::string target;
    std::vector<std::pair<std::string, std::string>> headers;
    int status;
  };
  const std::vector<Case> cases = {
      {"no credentials", target, {}, 401},
      {"wrong token", target + "&token=nope", {}, 401},
      {"token", target + "&token=s3cret", {}, 101},
      {"basic", target, {{"Authorization", basic_auth("agentry", "s3cret")}}, 101},
      {"page origin", target + "&token=s3cret", {{"Origin", "zentil-ui://localhost"}}, 101},
      {"foreign origin", target + "&token=s3cret", {{"Origin", "https://evil.example"}}, 403},
      {"unknown id", connect_target(server, "pty_nope") + "&token=s3cret", {}, 404},
  };
  for (const auto& c : cases) {
    WsClient client;
    EXPECT_EQ(client.connect(server.port(), c.target, c.headers), c.status) << c.name;
  }
  // The token opens only the terminal socket, not the other routes, upgrade or not.
  EXPECT_EQ(http_request(server.port(), "GET", "/pty?token=s3cret").status, 401);
  EXPECT_EQ(http_request(server.port(), "GET", "/pty?token=s3cret", "",
                         {{"Upgrade", "websocket"}, {"Connection", "Upgrade"}}).status,
            401);
}

TEST(PtyRoutes, GarbageAndHugeFramesDoNotHurtTheServer) {
  TestServer server;
  auto pty = create_pty(server, {{"command", "/bin/sh"}});
  {
    WsClient client;
    ASSERT_EQ(client.connect(server.port(), connect_target(server, pty["id"])), 101);
    // Control bytes among them may well end the shell; the server must not mind.
    std::string garbage;
    for (int i = 0; i < 4096; ++i) garbage.push_back(static_cast<char>((i * 151) & 0xFF));
    client.send(garbage, true);
    client.send(std::string(3 * 1024 * 1024, 'x'));  // over the frame limit: the socket ends
    client.read_close(5s);
    EXPECT_TRUE(client.all_text);
  }
  EXPECT_EQ(server.get("/global/health").status, 200);
  auto fresh = create_pty(server, {{"command", "/bin/sh"}});
  WsClient again;
  ASSERT_EQ(again.connect(server.port(), connect_target(server, fresh["id"])), 101);
  again.send("echo still-$((2*3))\n");
  EXPECT_TRUE(again.read_until("still-6")) << again.text;
}

TEST(PtyRoutes, BadRequests) {
  TestServer server;
  EXPECT_EQ(server.send("POST", "/pty", R"({"command":"no-such-program-here"})").status, 400);
  EXPECT_EQ(server.send("POST", "/pty", R"({"args":"not a list"})").status, 400);
  auto pty = create_pty(server, {{"command", "/bin/sh"}});
  EXPECT_EQ(server.send("PUT", "/pty/" + pty["id"].get<std::string>(), R"({"size":{"rows":-1,"cols":5}})").status, 400);
  EXPECT_EQ(server.send("PUT", "/pty/pty_nope", R"({"title":"x"})").status, 404);
  EXPECT_EQ(server.send("DELETE", "/pty/pty_nope").status, 404);
  // A plain GET of the socket path is not an upgrade.
  EXPECT_EQ(server.get(connect_target(server, pty["id"])).status, 426);
}


// Back-pressure: a terminal whose output nobody takes stops reading it, so its command waits in
// its write instead of filling memory or spinning.
using Pause = pty::PtyFlow::Pause;

pty::PtyFlow flow_of(TestServer& server, const std::string& id) {
  return server.backend().terminals().flow(id).value_or(pty::PtyFlow{});
}

// The scheduler state of a process ('R' running, 'S' waiting, ...).
char process_state(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), {});
  const auto paren = stat.rfind(')');
  return paren == std::string::npos || paren + 2 >= stat.size() ? '?' : stat[paren + 2];
}

TEST(PtyFlowControl, ALoneReaderThatStopsPausesTheTerminalAndIsNeverDropped) {
  TestServer server({.terminals = {.slow_peer_wait = 300ms}});
  const std::string id = create_pty(server, {{"command", "yes"}, {"args", {"0123456789abcdef"}}})["id"];
  WsClient slow;
  ASSERT_EQ(slow.connect(server.port(), connect_target(server, id), {}, 16 * 1024), 101);
  ASSERT_TRUE(wait_until([&] { return flow_of(server, id).pause == Pause::Peers; }, 60s));
  const auto paused_at = flow_of(server, id).bytes_read;
  // Well past the wait for slow peers: the only peer is waited for, and the terminal reads only
  // what the socket's buffers take as the kernel grows them (`yes` unpaused reads far more).
  std::this_thread::sleep_for(1500ms);
  const auto later = flow_of(server, id);
  EXPECT_EQ(later.pause, Pause::Peers);
  EXPECT_EQ(later.peers, 1u);
  EXPECT_LT(later.bytes_read - paused_at, 16u * 1024 * 1024);
  // Once it reads again, so does the terminal.
  ASSERT_TRUE(slow.drain(16 * 1024 * 1024)) << "the slow reader was dropped";
  EXPECT_GT(flow_of(server, id).bytes_read, later.bytes_read + 8 * 1024 * 1024);
  EXPECT_TRUE(slow.all_text);
}

TEST(PtyFlowControl, AReaderBehindPastTheWaitIsDroppedAndTheOthersGoOn) {
  TestServer server({.terminals = {.slow_peer_wait = 3s}});
  const std::string id = create_pty(server, {{"command", "yes"}, {"args", {"0123456789abcdef"}}})["id"];
  WsClient fast, slow;
  ASSERT_EQ(slow.connect(server.port(), connect_target(server, id), {}, 16 * 1024), 101);
  ASSERT_EQ(fast.connect(server.port(), connect_target(server, id)), 101);
  std::thread reader([&] { fast.drain(std::size_t(1) << 40, 120s); });  // until the socket closes

  // The slow one holds the terminal back for a while, still attached ...
  ASSERT_TRUE(wait_until([&] {
    const auto f = flow_of(server, id);
    return f.pause == Pause::Peers && f.peers == 2;
  }, 60s));
  // ... then it alone goes, and the fast one gets output again.
  ASSERT_TRUE(wait_until([&] { return flow_of(server, id).peers == 1; }, 60s));
  const std::size_t at_drop = fast.received;
  EXPECT_TRUE(wait_until([&] { return fast.received > at_drop + 8 * 1024 * 1024; }, 60s))
      << "the remaining reader got " << fast.received - at_drop << " bytes";
  EXPECT_NE(slow.read_close(30s), 1000);  // cut off, not a normal end

  EXPECT_EQ(server.send("DELETE", "/pty/" + id).status, 200);
  reader.join();
  EXPECT_EQ(server.get("/global/health").status, 200);
}

TEST(PtyFlowControl, ADetachedTerminalStopsReadingOnceItsKeptOutputIsFull) {
  TestServer server;
  const json pty = create_pty(server, {{"command", "yes"}});
  const std::string id = pty["id"];
  ASSERT_TRUE(wait_until([&] { return flow_of(server, id).pause == Pause::Detached; }, 60s));
  const auto kept = flow_of(server, id).bytes_read;
  EXPECT_EQ(kept, pty::PtyService::kDetachedLimit);  // all of it kept, none read past it
  // The command waits in its write: no reads, no running.
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(flow_of(server, id).bytes_read, kept);
  EXPECT_EQ(process_state(pty["pid"].get<int>()), 'S');

  // A client that attaches gets what was kept, then the output goes on.
  WsClient client;
  ASSERT_EQ(client.connect(server.port(), connect_target(server, id)), 101);
  ASSERT_TRUE(client.drain(kept + 4 * 1024 * 1024));
  EXPECT_NE(flow_of(server, id).pause, Pause::Detached);
  EXPECT_GE(flow_of(server, id).bytes_read, kept + 4 * 1024 * 1024);
}

}  // namespace
}  // namespace agentry::testing
