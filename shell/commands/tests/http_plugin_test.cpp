/*
 * Drives HttpPlugin against a scripted loopback server in the order the page uses: fetch gives a
 * request id, fetch_send gives the response head and a second id for the body, and fetch_read_body
 * is repeated until it reports done. Each command answers through a future, so a test can leave
 * one call waiting while it issues another, such as a cancel. The server's callback decides the
 * reply, and its list of received requests shows what was really sent.
 */
#include "plain_plugins/http_plugin.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "access_grant.h"
#include "loopback_http_server.h"
#include "plain_plugins/base64.h"

namespace zentil::commands {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;
using test::LoopbackHttpServer;
using test::ReceivedRequest;
using test::ScriptedReply;

// No file: or ftp: address fits these patterns, which the refusal tests below rely on.
const AccessScope kHttpScope{{{{"url", "http://*"}}, {{"url", "https://**"}}, {{"url", "http://*:*/*"}}}, {}};

class HttpPluginTest : public ::testing::Test {
 protected:
  // Sends one command; the future holds its answer.
  std::future<CommandResult> send(const std::string& command, json args, const AccessScope* scope = &kHttpScope) {
    // Shared with the reply because the answer may arrive after send has returned.
    auto promise = std::make_shared<std::promise<CommandResult>>();
    auto future = promise->get_future();
    plugin.handle(PluginCall{command, std::move(args), scope, "main"},
                  Reply([promise](CommandResult r) { promise->set_value(std::move(r)); }));
    return future;
  }
  CommandResult wait(std::future<CommandResult> f) {
    // Turns a call that never answers into an ordinary failure after ten seconds; a bare get would
    // block the whole run.
    if (f.wait_for(10s) != std::future_status::ready) return std::unexpected(std::string("no answer"));
    return f.get();
  }
  // Returns the request id, or 0 after recording a failure, so the test goes on to fail at its
  // next call instead of throwing here.
  std::uint64_t fetch(const std::string& url, json extra = json::object(), const AccessScope* scope = &kHttpScope) {
    extra["url"] = url;
    auto r = wait(send("fetch", {{"clientConfig", extra}}, scope));
    EXPECT_TRUE(r) << (r ? "" : r.error());
    return r ? r->get<std::uint64_t>() : 0;
  }
  // The whole body, read chunk by chunk; `chunks` counts the reads that carried data.
  std::string read_all(std::uint64_t body_rid, int* chunks = nullptr) {
    std::string out;
    for (;;) {
      auto r = wait(send("fetch_read_body", {{"rid", body_rid}}));
      // The error is put into the text, so a failed comparison shows both what had arrived and why
      // reading stopped.
      if (!r) return out + "<error: " + r.error() + ">";
      if ((*r)["done"].get<bool>()) return out;
      // Each chunk is encoded on its own, so it has to be decoded before joining; the encoded
      // texts cannot simply be concatenated.
      out += *base64_decode((*r)["data"].get<std::string>());
      if (chunks) ++*chunks;
    }
  }

  // Must stay above plugin: members are initialised in declaration order and the plugin takes this
  // table.
  std::shared_ptr<ResourceTable> resources = std::make_shared<ResourceTable>();
  HttpPlugin plugin{resources};
};

TEST_F(HttpPluginTest, StreamsServerSentEventsChunkByChunk) {
  LoopbackHttpServer server([](const ReceivedRequest&) {
    ScriptedReply r;
    r.headers = {{"Content-Type", "text/event-stream"}};
    r.chunks = {"data: one\n\n", "data: two\n\n", "data: three\n\n"};
    r.chunk_delay = 300ms;
    return r;
  });
  // Headers are a list of name and value pairs. json::array is spelled out because nlohmann::json
  // would otherwise read a braced pair whose first item is a string as an object entry.
  const auto rid = fetch(server.base_url() + "/global/event", {{"headers", json::array({json::array({"Accept", "text/event-stream"})})}});
  auto head = wait(send("fetch_send", {{"rid", rid}}));
  ASSERT_TRUE(head) << head.error();
  EXPECT_EQ((*head)["status"], 200);
  EXPECT_EQ((*head)["statusText"], "OK");
  // The body has its own id; reads and fetch_cancel_body take this one, not the id from fetch.
  const auto body_rid = (*head)["rid"].get<std::uint64_t>();

  // The first event arrives while the server still holds back the rest.
  auto first = wait(send("fetch_read_body", {{"rid", body_rid}}));
  ASSERT_TRUE(first);
  EXPECT_EQ(*base64_decode((*first)["data"].get<std::string>()), "data: one\n\n");
  int chunks = 0;
  EXPECT_EQ(read_all(body_rid, &chunks), "data: two\n\ndata: three\n\n");
  // The first event was read separately above, and the closing done answer is not counted.
  EXPECT_EQ(chunks, 2);
  EXPECT_EQ(server.requests().at(0).header("accept"), "text/event-stream");
  EXPECT_FALSE(wait(send("fetch_read_body", {{"rid", body_rid}}))) << "a finished body is closed";
}

TEST_F(HttpPluginTest, CancelEndsPendingCalls) {
  LoopbackHttpServer server([](const ReceivedRequest& req) {
    ScriptedReply r;
    if (req.target == "/slow") {
      // Longer than the one second allowed below, so a cancel that waited for the server would
      // fail the test.
      r.delay = 1500ms;
      r.body = "late";
    } else {
      r.chunks = {"first", "never read"};
      r.chunk_delay = 1500ms;
    }
    return r;
  });
  const auto rid = fetch(server.base_url() + "/slow");
  // Left unanswered on purpose: the cancel must end this call as well as answer its own.
  auto pending = send("fetch_send", {{"rid", rid}});
  const auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(wait(send("fetch_cancel", {{"rid", rid}})));
  EXPECT_EQ(wait(std::move(pending)).error(), "Request cancelled");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);

  const auto rid2 = fetch(server.base_url() + "/stream");
  auto head = wait(send("fetch_send", {{"rid", rid2}}));
  ASSERT_TRUE(head);
  const auto body = (*head)["rid"].get<std::uint64_t>();
  // Takes the first chunk, so the next read finds nothing for 1500 ms and is still waiting when
  // the cancel comes.
  ASSERT_TRUE(wait(send("fetch_read_body", {{"rid", body}})));
  auto read = send("fetch_read_body", {{"rid", body}});
  ASSERT_TRUE(wait(send("fetch_cancel_body", {{"rid", body}})));
  EXPECT_EQ(wait(std::move(read)).error(), "Request cancelled");
}

TEST_F(HttpPluginTest, KeepsCookiesAndSendsBodies) {
  LoopbackHttpServer server([](const ReceivedRequest& req) {
    ScriptedReply r;
    if (req.target == "/login") r.headers = {{"Set-Cookie", "sid=abc123; Path=/"}};
    r.body = req.method + " " + req.body;
    return r;
  });
  // The method is given in lower case and reaches the server as POST; a text in data is base64.
  const auto login = fetch(server.base_url() + "/login",
                           {{"method", "post"}, {"data", base64_encode("{\"token\":\"t\"}")},
                            {"headers", json::array({json::array({"Content-Type", "application/json"})})}});
  auto head = wait(send("fetch_send", {{"rid", login}}));
  ASSERT_TRUE(head);
  EXPECT_EQ(read_all((*head)["rid"].get<std::uint64_t>()), "POST {\"token\":\"t\"}");

  // The response may be complete before the page asks for it.
  const auto bytes = fetch(server.base_url() + "/bytes", {{"method", "PUT"}, {"data", {104, 105}}});
  auto bytes_head = wait(send("fetch_send", {{"rid", bytes}}));
  ASSERT_TRUE(bytes_head);
  // Data may also be a list of byte values: 104 and 105 are the letters h and i.
  EXPECT_EQ(read_all((*bytes_head)["rid"].get<std::uint64_t>()), "PUT hi");

  const auto me = fetch(server.base_url() + "/me");
  // Gives the response time to finish before fetch_send, so the plugin has to hold on to it until
  // asked.
  std::this_thread::sleep_for(200ms);
  auto me_head = wait(send("fetch_send", {{"rid", me}}));
  ASSERT_TRUE(me_head) << me_head.error();
  // The space after GET is the server callback's separator, followed by an empty body.
  EXPECT_EQ(read_all((*me_head)["rid"].get<std::uint64_t>()), "GET ");
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 3u);
  // The cookie set by the first response goes out with the third request; only name and value are
  // sent, not the Path attribute.
  EXPECT_EQ(requests[2].header("cookie"), "sid=abc123");
  EXPECT_EQ(requests[0].header("content-type"), "application/json");
}

TEST_F(HttpPluginTest, CarriesBinaryBodiesBothWays) {
  LoopbackHttpServer server([](const ReceivedRequest& req) {
    ScriptedReply r;
    r.headers = {{"Content-Type", "application/octet-stream"}};
    r.body = req.body;
    return r;
  });
  // every byte value (NUL, bytes that are no UTF-8), more than one transfer buffer's worth
  std::string bytes;
  // Since 7 is odd, each full block of 256 steps yields every byte value once, and i >> 8 shifts
  // each block by one from the last. So i = 0 gives 0, i = 1 gives 7 and i = 256 gives 1793 & 0xff
  // = 1, which makes a lost or swapped block visible.
  for (int i = 0; i < 200'000; ++i) bytes += static_cast<char>((i * 7 + (i >> 8)) & 0xff);
  const auto rid = fetch(server.base_url() + "/echo", {{"method", "PUT"}, {"data", base64_encode(bytes)}});
  auto head = wait(send("fetch_send", {{"rid", rid}}));
  ASSERT_TRUE(head) << head.error();
  const auto echoed = read_all((*head)["rid"].get<std::uint64_t>());
  EXPECT_EQ(server.requests().at(0).body.size(), bytes.size());
  // Compared inside EXPECT_TRUE so that a mismatch does not print 200,000 binary bytes.
  EXPECT_TRUE(server.requests().at(0).body == bytes) << "the request body arrives byte for byte";
  EXPECT_EQ(echoed.size(), bytes.size());
  EXPECT_TRUE(echoed == bytes) << "the response body comes back byte for byte";
}

TEST_F(HttpPluginTest, FollowsRedirectsOnlyWithinScope) {
  LoopbackHttpServer server([](const ReceivedRequest& req) {
    ScriptedReply r;
    if (req.target == "/old") {
      // A 303 is followed with GET and no body, so the POST to /old must arrive at /new as GET.
      r.status = 303;
      r.headers = {{"Location", "/new"}};
    } else if (req.target == "/away") {
      r.status = 302;
      r.headers = {{"Location", "ftp://example.com/x"}};
    } else if (req.target == "/other-host") {
      r.status = 307;
      r.headers = {{"Location", "http://localhost:1/elsewhere"}};
    } else {
      r.body = req.method + " " + req.target;
    }
    return r;
  });
  const auto rid = fetch(server.base_url() + "/old", {{"method", "POST"}, {"data", base64_encode("x")}});
  auto head = wait(send("fetch_send", {{"rid", rid}}));
  ASSERT_TRUE(head);
  EXPECT_EQ((*head)["status"], 200);
  // The head reports the address that finally answered, not the one first asked for.
  EXPECT_EQ((*head)["url"], server.base_url() + "/new");
  EXPECT_EQ(read_all((*head)["rid"].get<std::uint64_t>()), "GET /new");

  const auto away = fetch(server.base_url() + "/away");
  // The first address is within scope, so fetch accepts it; the refusal only comes up once the
  // redirect is met.
  EXPECT_EQ(wait(send("fetch_send", {{"rid", away}})).error(),
            "url not allowed on the configured scope: ftp://example.com/x");

  // Admits this server alone, so a redirect to another host is refused although its scheme is
  // plain http.
  const AccessScope narrow{{{{"url", server.base_url() + "/*"}}}, {}};
  const auto other = fetch(server.base_url() + "/other-host", json::object(), &narrow);
  EXPECT_EQ(wait(send("fetch_send", {{"rid", other}}, &narrow)).error(),
            "url not allowed on the configured scope: http://localhost:1/elsewhere");
  // The four are /old, /new, /away and /other-host.
  EXPECT_EQ(server.requests().size(), 4u) << "nothing was sent to a refused target";

  // Without redirections the page sees the redirect itself.
  const auto manual = fetch(server.base_url() + "/old", {{"maxRedirections", 0}});
  EXPECT_EQ((*wait(send("fetch_send", {{"rid", manual}})))["status"], 303);
}

TEST_F(HttpPluginTest, RefusesWhatItCannotFetch) {
  // Refused by fetch itself, so the page gets no request id.
  EXPECT_EQ(wait(send("fetch", {{"clientConfig", {{"url", "file:///etc/passwd"}}}})).error(),
            "url not allowed on the configured scope: file:///etc/passwd");
  EXPECT_EQ(wait(send("fetch", {{"clientConfig", {{"url", "http://x"}, {"data", "***"}}}})).error(),
            "Request body is not valid base64");
  // A line break in a value would end the header and start another one on the wire. The error
  // names the header but leaves out the value.
  EXPECT_EQ(wait(send("fetch", {{"clientConfig", {{"url", "http://x"}, {"headers", json::array({json::array({"X-A", "a\r\nInjected: 1"})})}}}})).error(),
            "Invalid header: X-A");
  EXPECT_EQ(wait(send("fetch_send", {{"rid", 424242}})).error(), "Request 424242 is not pending");

  // A port nobody listens on; the failure is kept for a send that comes after it.
  const auto rid = fetch("http://127.0.0.1:1/");
  std::this_thread::sleep_for(200ms);
  auto r = wait(send("fetch_send", {{"rid", rid}}));
  ASSERT_FALSE(r);
  // Only the start is compared, since the rest describes the connection failure and can differ
  // between systems.
  EXPECT_TRUE(r.error().starts_with("error sending request for url (http://127.0.0.1:1/): ")) << r.error();
}

}  // namespace
}  // namespace zentil::commands
