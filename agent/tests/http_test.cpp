/*
 * Exercises the HTTP layer through real requests to a TestServer on the loopback interface, plus
 * one direct check of the query parser. Most tests are tables: each row is sent as a request, and
 * its status, headers or JSON body is compared with the row's expected values, with SCOPED_TRACE
 * naming the row that failed. Rows of a table share their server, so one request must not spoil
 * the next. The keep-alive and stalled-client tests open raw sockets, because they depend on how
 * bytes and connections are handled.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "server/http_types.h"
#include "support/test_support.h"

namespace agentry::testing {
namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

// The query parameter wins over the header, and the server's root folder is used when neither is
// given. Header values are percent-decoded, so `D%3A%2F` becomes `D:/`, but `/x/100%` has no hex
// digits after the percent sign and comes back unchanged.
TEST(AgentHttp, DirectorySelection) {
  TestServer server;
  struct Case {
    const char* name;
    std::string target;
    Headers headers;
    std::string expected;
  } cases[] = {
      {"query", "/path?directory=" + url_encode("/work/a b"), {}, "/work/a b"},
      {"query beats header", "/path?directory=/q", {{"x-agentry-directory", "/h"}}, "/q"},
      {"percent-encoded header", "/path", {{"x-agentry-directory", "D%3A%2F%E9%A1%B9%E7%9B%AE"}}, "D:/项目"},
      {"raw UTF-8 header", "/path", {{"x-agentry-directory", "/home/u/项目"}}, "/home/u/项目"},
      {"undecodable header taken as it is", "/path", {{"x-agentry-directory", "/x/100%"}}, "/x/100%"},
      {"trailing slash kept", "/path?directory=/work/p/", {}, "/work/p/"},
      {"nothing: the server's folder", "/path", {}, server.root().path().string()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = server.get(c.target, c.headers);
    // Stops the test here, since an error body would have no directory to compare.
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json_body()["directory"], c.expected);
  }
  auto path = server.get("/path?directory=" + url_encode(server.project().string())).json_body();
  EXPECT_EQ(path["config"], (server.paths().config_dir()).string());
  EXPECT_EQ(path["home"], server.paths().home.string());
  EXPECT_EQ(path["worktree"], server.project().string());
}

// User name and password must both match: `zentil` with the right password still gets 401.
// Preflight passes without credentials because browsers send none with it. A foreign Host gets 403
// even on the health route, which otherwise needs no password.
TEST(AgentHttp, AuthorizationHostAndCorsMatrix) {
  TestServer open_server;
  TestServer locked({.password = "s3cret"});
  const std::string right = basic_auth("agentry", "s3cret");
  struct Case {
    const char* name;
    bool locked;
    std::string method;
    std::string target;
    Headers headers;
    int status;
  } cases[] = {
      {"open: no header", false, "GET", "/session", {}, 200},
      {"open: any header is ignored", false, "GET", "/session", {{"Authorization", basic_auth("x", "y")}}, 200},
      {"locked: health needs nothing", true, "GET", "/global/health", {}, 200},
      {"locked: health with the password", true, "GET", "/global/health", {{"Authorization", right}}, 200},
      {"locked: no header", true, "GET", "/session", {}, 401},
      {"locked: right", true, "GET", "/session", {{"Authorization", right}}, 200},
      {"locked: wrong password", true, "GET", "/session", {{"Authorization", basic_auth("agentry", "nope")}}, 401},
      {"locked: user zentil", true, "GET", "/session", {{"Authorization", basic_auth("zentil", "s3cret")}}, 401},
      {"locked: not basic", true, "GET", "/session", {{"Authorization", "Bearer s3cret"}}, 401},
      {"locked: gateway routes too", true, "GET", "/im/status", {}, 401},
      {"locked: event stream too", true, "GET", "/global/event", {}, 401},
      {"locked: preflight passes", true, "OPTIONS", "/session",
       {{"Origin", "zentil-ui://localhost"}, {"Access-Control-Request-Method", "POST"}}, 204},
      {"foreign Host refused", false, "GET", "/session", {{"Host", "evil.example:4096"}}, 403},
      {"foreign Host refused before auth", true, "GET", "/global/health", {{"Host", "evil.example"}}, 403},
      {"localhost Host", false, "GET", "/session", {{"Host", "localhost:1234"}}, 200},
      {"IPv6 loopback Host", false, "GET", "/session", {{"Host", "[::1]:1234"}}, 200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Binds a reference so that the rows reuse the two running servers.
    auto& server = c.locked ? locked : open_server;
    auto r = http_request(server.port(), c.method, c.target, {}, c.headers);
    EXPECT_EQ(r.status, c.status) << r.body;
    // HTTP requires a 401 to carry a WWW-Authenticate challenge, so the header is checked along
    // with the JSON error name.
    if (r.status == 401) {
      EXPECT_EQ(r.json_body()["name"], "UnauthorizedError");
      EXPECT_FALSE(r.header("WWW-Authenticate").empty());
    }
  }
}

TEST(AgentHttp, CorsOnlyForThePageAndLocalDevelopment) {
  TestServer server;
  struct Case {
    const char* origin;
    bool allowed;
  } cases[] = {{"zentil-ui://localhost", true},
               {"http://localhost:5173", true},
               {"http://127.0.0.1:3000", true},
               {"http://localhost.evil.example", false},
               {"https://example.com", false},
               {"http://127.0.0.1:3000.evil", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.origin);
    auto r = server.get("/session", {{"Origin", c.origin}});
    EXPECT_EQ(r.header("Access-Control-Allow-Origin"), c.allowed ? c.origin : "");
    auto pre = http_request(server.port(), "OPTIONS", "/session", {},
                            {{"Origin", c.origin},
                             {"Access-Control-Request-Method", "PATCH"},
                             {"Access-Control-Request-Headers", "content-type, x-agentry-directory"}});
    EXPECT_EQ(pre.status, 204);
    // Preflight answers 204 for refused origins too; the presence of Allow-Methods is what tells
    // the two cases apart.
    EXPECT_EQ(!pre.header("Access-Control-Allow-Methods").empty(), c.allowed);
    if (c.allowed) {
      // The requested header list must come back exactly as it was sent.
      EXPECT_EQ(pre.header("Access-Control-Allow-Headers"), "content-type, x-agentry-directory");
    }
  }
}

TEST(AgentHttp, BadInputGetsAClearErrorAndTheServerKeepsServing) {
  // The limit sits between two rows. The nested arrays take 600 bytes, so they fit and must fail
  // as bad JSON with 400, while the long title makes a body of 5012 bytes and must fail on size
  // with 413.
  TestServer server({.max_body = 1024});
  struct Case {
    const char* name;
    std::string method;
    std::string target;
    std::string body;
    int status;
    const char* error_name;
  } cases[] = {
      {"malformed JSON", "POST", "/session", "{\"title\":", 400, "BadRequestError"},
      {"wrong type", "POST", "/session", "{\"title\": 5}", 400, "BadRequestError"},
      {"not an object", "PATCH", "/session/ses_x", "[]", 400, "BadRequestError"},
      {"deep nesting", "POST", "/session", std::string(300, '[') + std::string(300, ']'), 400, "BadRequestError"},
      {"huge body", "POST", "/session", "{\"title\":\"" + std::string(5000, 'x') + "\"}", 413, "PayloadTooLargeError"},
      {"unknown session", "GET", "/session/ses_unknown", "", 404, "NotFoundError"},
      {"unknown route", "GET", "/nope", "", 404, "NotFoundError"},
      {"wrong method", "PUT", "/session", "", 405, "MethodNotAllowedError"},
      {"bad limit", "GET", "/session?limit=abc", "", 400, "BadRequestError"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = server.send(c.method, c.target, c.body);
    EXPECT_EQ(r.status, c.status) << r.body;
    auto body = r.json_body();
    EXPECT_EQ(body["name"], c.error_name);
    // Every error row must have the same JSON shape, a name plus a message string under `data`,
    // whichever check refused the request.
    EXPECT_TRUE(body["data"]["message"].is_string());
  }
  EXPECT_EQ(server.get("/global/health").status, 200);
}

TEST(AgentHttp, KeepAliveServesSeveralRequestsOnOneConnection) {
  TestServer server;
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(server.port());
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // HTTP/1.1 connections persist unless a side asks to close, so no Connection header is needed.
  // The blank line ends the request, which has no body.
  const std::string one = "GET /global/health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  std::string got;
  for (int round = 0; round < 3; ++round) {
    ASSERT_EQ(::send(fd, one.data(), one.size(), 0), static_cast<ssize_t>(one.size()));
    char buffer[4096];
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    // recv returns 0 once the peer has closed, so a server that hangs up after its first answer
    // fails in the second round.
    ASSERT_GT(n, 0);
    got.assign(buffer, static_cast<size_t>(n));
    // rfind with position 0 can only match at the very start, which makes this a starts-with test.
    EXPECT_EQ(got.rfind("HTTP/1.1 200", 0), 0u) << got;
  }
  ::close(fd);
}

TEST(AgentHttp, AClientThatStopsMidRequestHoldsNobodyUp) {
  TestServer server;
  std::vector<int> stalled;
  for (int i = 0; i < 8; ++i) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(server.port());
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // Promises 100 body bytes but sends only 4, so the server is left waiting for the other 96.
    const std::string partial = "POST /session HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 100\r\n\r\n{\"ti";
    ::send(fd, partial.data(), partial.size(), 0);
    // The sockets stay open until the end of the test; closing them earlier would end the stall
    // before the two requests below are made.
    stalled.push_back(fd);
  }
  EXPECT_EQ(server.get("/global/health").status, 200);
  EXPECT_EQ(server.send("POST", "/session").status, 200);
  for (int fd : stalled) ::close(fd);
}

// Repeated keys are all kept, and keys are decoded as well as values, so `b%5Bc%5D` is found as
// `b[c]`. A key without `=` gets an empty value, a plus sign stays a plus rather than becoming a
// space, and the invalid escape `%zz` is left as written.
TEST(AgentHttp, QueryParsing) {
  auto q = http::parse_query("a=1&a=2&b%5Bc%5D=x%20y&flag&e=a+b&bad=%zz");
  EXPECT_EQ(q.count("a"), 2u);
  EXPECT_EQ(q.find("b[c]")->second, "x y");
  EXPECT_EQ(q.find("flag")->second, "");
  EXPECT_EQ(q.find("e")->second, "a+b");
  EXPECT_EQ(q.find("bad")->second, "%zz");
}

}  // namespace
}  // namespace agentry::testing
