/*
 * Runs the gateway commands against a loopback server with scripted replies and checks both ends:
 * the request that arrived and the value or error text that came back. A table describes each
 * command, and the tests for success, failure and time-out loop over it, so a new row is covered
 * by all three. The later tests have case tables of their own for the password, the path encoding,
 * the config document and the decoding of reply bytes.
 */
#include "gateway_client.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <functional>

#include "body_text.h"
#include "loopback_http_server.h"

using namespace std::chrono_literals;
using namespace zentil::im;
using zentil::ServerReadyData;
using zentil::test::LoopbackHttpServer;
using zentil::test::ReceivedRequest;
using zentil::test::ScriptedReply;

namespace {

// Only `feishu` has a start time. The others leave the optional fields out, which lets the success
// test see absent fields turn into null.
const std::string kStatusBody =
    R"({"dingtalk":{"connected":false},"feishu":{"connected":true,"started_at":"2026-01-01T00:00:00Z"},)"
    R"("telegram":{"connected":false},"discord":{"connected":false},"nim":{"connected":false},"weixin":{"connected":false}})";

// One row of the table. `prefix` opens the text of a failed request or a status outside 2xx,
// `read_failure` that of a 2xx reply whose body is unusable.
struct Command {
  std::string name;
  std::string method;
  std::string target;  // path sent for the base URL of the test server
  std::string prefix;
  std::string read_failure;  // empty: the body of a success is not read
  std::function<CommandResult(const ReadyOutcome&, const GatewayOptions&)> call;
};

// The tests branch on the names `stop`, `set-config` and `status`, so renaming one of these rows
// changes what is checked.
std::vector<Command> commands() {
  return {
      {"start", "POST", "/im/gateway/weixin/start", "Failed to start IM gateway: ", "",
       [](auto& r, auto& o) { return start_im_gateway(r, "weixin", o); }},
      {"stop", "POST", "/im/gateway/feishu/stop", "Failed to stop IM gateway: ", "",
       [](auto& r, auto& o) { return stop_im_gateway(r, "feishu", o); }},
      {"unbind", "POST", "/im/gateway/weixin/unbind", "Failed to unbind IM gateway: ", "",
       [](auto& r, auto& o) { return unbind_im_gateway(r, "weixin", o); }},
      {"stop-all", "POST", "/im/gateway/stop-all", "Failed to stop all IM gateways: ", "",
       [](auto& r, auto& o) { return stop_all_im_gateways(r, o); }},
      {"test", "POST", "/im/gateway/feishu/test", "Failed to test IM gateway: ", "Failed to read test result: ",
       [](auto& r, auto& o) { return test_im_gateway(r, "feishu", o); }},
      {"get-config", "GET", "/im/config", "Failed to get IM config: ", "Failed to read IM config: ",
       [](auto& r, auto& o) { return get_im_config(r, o); }},
      {"set-config", "PUT", "/im/config", "Failed to set IM config: ", "",
       [](auto& r, auto& o) { return set_im_config(r, R"({"weixin":{"enabled":true}})", o); }},
      {"status", "GET", "/im/status", "Failed to get IM status: ", "Failed to parse IM status: ",
       [](auto& r, auto& o) -> CommandResult {
         // The typed status is turned back into JSON so that this command fits the same function
         // type as the others.
         auto status = get_im_status(r, o);
         if (!status) return std::unexpected(status.error());
         return zentil::record::to_json(*status);
       }},
      {"weixin-login", "GET", "/im/gateway/weixin/login-status", "Failed to get Weixin login status: ",
       "Failed to read Weixin login status: ", [](auto& r, auto& o) { return get_weixin_login_status(r, o); }},
  };
}

// A loopback port that is bound but not listening: connections to it are refused, and no other
// test can take it meanwhile.
class RefusingPort {
 public:
  RefusingPort() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    // Zeroed, so the port is 0 and the system picks a free one at `bind`.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    // Holds the size of the buffer on entry, as `getsockname` requires. The call then fills in the
    // port that was chosen.
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
  }
  // Closing gives the port back, so the object must outlive the requests sent to it.
  ~RefusingPort() { ::close(fd_); }
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// Looks for the name itself: comparing values could not tell a header sent empty from one not
// sent.
bool has_header(const ReceivedRequest& request, const std::string& name) {
  return std::ranges::any_of(request.headers, [&](const auto& h) { return h.first == name; });
}

// Takes only the address from the server, which must stay alive until the command has returned.
ReadyOutcome ready_at(const LoopbackHttpServer& server, std::optional<std::string> password = std::nullopt) {
  return ServerReadyData{server.base_url(), std::move(password)};
}

}  // namespace

TEST(GatewayClient, SuccessfulRepliesAnswerTheirValues) {
  for (const auto& cmd : commands()) {
    // A new server for each command, so the recorded requests belong to that command alone.
    LoopbackHttpServer server([&](const ReceivedRequest&) {
      // `stop` gets a 204 to show that success is not tied to 200. The blank at the end of either
      // body matters too: the status reader must accept it, and the text commands must pass it on.
      return ScriptedReply{.status = cmd.name == "stop" ? 204 : 200,
                           .body = cmd.name == "status" ? kStatusBody + "\n" : R"({"verdict":"pass"} )"};
    });
    auto answer = cmd.call(ready_at(server), {});
    ASSERT_TRUE(answer.has_value()) << cmd.name << ": " << answer.error();
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u) << cmd.name;
    EXPECT_EQ(requests[0].method, cmd.method) << cmd.name;
    EXPECT_EQ(requests[0].target, cmd.target) << cmd.name;
    EXPECT_EQ(requests[0].header("authorization"), "") << cmd.name;
    if (cmd.name == "set-config") {
      // The document was already compact and sorted, so writing it anew leaves it the same.
      EXPECT_EQ(requests[0].body, R"({"weixin":{"enabled":true}})");
      EXPECT_EQ(requests[0].header("content-type"), "application/json");
    } else {
      EXPECT_EQ(requests[0].body, "") << cmd.name;
      // Holds for the POST commands as well: the empty header value set in `send` must lead to no
      // header at all.
      EXPECT_FALSE(has_header(requests[0], "content-type")) << cmd.name;
    }
    if (cmd.name == "status") {
      // Comparing the written text checks the order of the keys along with the values.
      EXPECT_EQ(answer->dump(),
                R"({"dingtalk":{"connected":false,"started_at":null,"last_error":null},)"
                R"("feishu":{"connected":true,"started_at":"2026-01-01T00:00:00Z","last_error":null},)"
                R"("telegram":{"connected":false,"started_at":null,"last_error":null},)"
                R"("discord":{"connected":false,"started_at":null,"last_error":null},)"
                R"("nim":{"connected":false,"started_at":null,"last_error":null},)"
                R"("weixin":{"connected":false,"started_at":null,"last_error":null}})");
    } else if (!cmd.read_failure.empty()) {
      EXPECT_EQ(*answer, R"({"verdict":"pass"} )") << cmd.name;  // relayed unchanged, not parsed
    } else {
      // The body sent above is ignored by these commands.
      EXPECT_TRUE(answer->is_null()) << cmd.name;
    }
  }
}

// Every command against every failing reply: status outside 2xx with a body, with an empty
// body and with an unreadable body; a 2xx whose body cannot be read or is not JSON; no server;
// a server that never answers; a server that never became ready.
TEST(GatewayClient, FailuresComposeTheirTexts) {
  // Lives through the whole loop, so the port stays refused for each command.
  RefusingPort refusing;
  for (const auto& cmd : commands()) {
    SCOPED_TRACE(cmd.name);
    // The server lasts for one call; the command has finished before it goes away, and only the
    // answer is returned.
    auto answer_to = [&](ScriptedReply reply, GatewayOptions options = {}) {
      LoopbackHttpServer server([&](const ReceivedRequest&) { return reply; });
      return cmd.call(ready_at(server), options);
    };
    EXPECT_EQ(answer_to({.status = 500, .body = "gateway exploded"}).error(), cmd.prefix + "gateway exploded");
    EXPECT_EQ(answer_to({.status = 401, .body = "Unauthorized"}).error(), cmd.prefix + "Unauthorized");
    // With an empty body the error is the bare prefix, ending in its colon and blank.
    EXPECT_EQ(answer_to({.status = 404}).error(), cmd.prefix);
    // The head arrived, so this is a reply with a failed body and not a failed request. The half
    // that came is dropped.
    EXPECT_EQ(answer_to({.status = 503, .body = "half of this body", .truncate_body = true}).error(),
              cmd.prefix + "Unknown error");

    auto broken_success = answer_to({.status = 200, .body = "0123456789", .truncate_body = true});
    auto not_json = answer_to({.status = 200, .body = "plain words"});
    auto empty = answer_to({.status = 200});
    // Commands that do not read the body succeed even when it breaks off.
    if (cmd.read_failure.empty()) {
      EXPECT_TRUE(broken_success.has_value());
      EXPECT_TRUE(not_json.has_value());
    } else {
      EXPECT_EQ(broken_success.error(), cmd.read_failure + "error decoding response body");
      if (cmd.name == "status") {
        // Only the status command parses its body, so only here do plain words and an empty body
        // count as failures. The parser's reason is not in the text.
        EXPECT_EQ(not_json.error(), "Failed to parse IM status: error decoding response body");
        EXPECT_EQ(empty.error(), "Failed to parse IM status: error decoding response body");
      } else {
        // Text that is not JSON is still a valid answer, passed on as a string.
        EXPECT_EQ(*not_json, "plain words");
        EXPECT_EQ(*empty, "");
      }
    }

    // No head ever arrives from this port, so the text names the full url and gives no cause after
    // it.
    const std::string base = "http://127.0.0.1:" + std::to_string(refusing.port());
    EXPECT_EQ(cmd.call(ServerReadyData{base, std::nullopt}, {}).error(),
              cmd.prefix + "error sending request for url (" + base + cmd.target + ")");

    // Neither text carries the command's prefix, because readiness is settled before a request is
    // made.
    EXPECT_EQ(cmd.call(std::unexpected("Failed to spawn Zentil Server. Logs:\nboom"), {}).error(),
              "Server not ready: Failed to spawn Zentil Server. Logs:\nboom");
    EXPECT_EQ(cmd.call(std::unexpected("Failed to get server status"), {}).error(), "Failed to get server status");
  }
}

TEST(GatewayClient, AServerThatNeverAnswersIsGivenUp) {
  // The delay is four times the 200 ms limit used below. One server does for all commands, since
  // its recorded requests are not looked at.
  LoopbackHttpServer hanging([](const ReceivedRequest&) { return ScriptedReply{.delay = 800ms}; });
  for (const auto& cmd : commands()) {
    auto hung = cmd.call(ready_at(hanging), {.time_limit = 200ms});
    ASSERT_FALSE(hung.has_value()) << cmd.name;
    // The time ran out before a head came, so the text is that of a failed request with the
    // time-out added.
    EXPECT_EQ(hung.error(), cmd.prefix + "error sending request for url (" + hanging.base_url() + cmd.target +
                                "): operation timed out");
  }
}

TEST(GatewayClient, SendsServerPasswordAsBasicAuthorization) {
  // A password that is present but empty is treated like a missing one: no authorization is sent.
  for (const auto& [password, expected] : std::vector<std::pair<std::optional<std::string>, std::string>>{
           {"s3cret", "Basic YWdlbnRyeTpzM2NyZXQ="}, {"", ""}, {std::nullopt, ""}}) {
    LoopbackHttpServer server([](const ReceivedRequest&) { return ScriptedReply{}; });
    ASSERT_TRUE(stop_all_im_gateways(ready_at(server, password)).has_value());
    EXPECT_EQ(server.requests().at(0).header("authorization"), expected);
  }
}

TEST(GatewayClient, PlatformIsOneEncodedPathSegment) {
  // An empty platform is not refused and leaves two slashes in a row. `?` and `#` must be encoded,
  // or the rest of the key would be taken for a query or a fragment. Encoding works on bytes, so
  // each of the two Chinese characters becomes three escapes.
  struct Case {
    std::string platform;
    std::string target;
  } cases[] = {
      {"weixin", "/im/gateway/weixin/start"},
      {"", "/im/gateway//start"},
      {"../../global/dispose?x#y", "/im/gateway/%2E%2E%2F%2E%2E%2Fglobal%2Fdispose%3Fx%23y/start"},
      {"..", "/im/gateway/%2E%2E/start"},
      {"飞书 x", "/im/gateway/%E9%A3%9E%E4%B9%A6%20x/start"},
  };
  for (const auto& c : cases) {
    LoopbackHttpServer server([](const ReceivedRequest&) { return ScriptedReply{}; });
    ASSERT_TRUE(start_im_gateway(ready_at(server), c.platform).has_value()) << c.platform;
    EXPECT_EQ(server.requests().at(0).target, c.target);
  }
  // The base URL is used verbatim: a trailing slash doubles the one before "im".
  LoopbackHttpServer server([](const ReceivedRequest&) { return ScriptedReply{.body = kStatusBody}; });
  // Checks that the status is still read when the path starts with two slashes.
  ASSERT_TRUE(get_im_status(ServerReadyData{server.base_url() + "/", std::nullopt}).has_value());
  EXPECT_EQ(server.requests().at(0).target, "//im/status");
}

TEST(GatewayClient, SetConfigChecksAndRewritesTheDocument) {
  // Keys come out sorted at each level, and `1e3` stays a floating-point number, written `1000.0`.
  // A repeated key is accepted and the last value wins, unlike in the status reader. In `{} {}`
  // the second brace is the fourth character, hence column 4. Nesting is refused at the 128th
  // bracket.
  struct Case {
    std::string config;
    std::string sent;  // empty: refused with `error`
    std::string error;
  } cases[] = {
      {"{}", "{}", ""},
      {"  [1, 2]  ", "[1,2]", ""},
      {R"("text")", R"("text")", ""},
      {R"({"weixin": {"enabled": false}, "feishu": {"appId": "a/é", "enabled": true, "x": 1e3}})",
       R"({"feishu":{"appId":"a/é","enabled":true,"x":1000.0},"weixin":{"enabled":false}})", ""},
      {R"({"a":1,"a":2})", R"({"a":2})", ""},
      {"", "", "Invalid JSON config: EOF while parsing a value at line 1 column 0"},
      {"{} {}", "", "Invalid JSON config: trailing characters at line 1 column 4"},
      {"?", "", "Invalid JSON config: expected value at line 1 column 1"},
      {std::string(128, '[') + std::string(128, ']'), "", "Invalid JSON config: recursion limit exceeded at line 1 column 128"},
  };
  for (const auto& c : cases) {
    LoopbackHttpServer server([](const ReceivedRequest&) { return ScriptedReply{.body = "true"}; });
    auto answer = set_im_config(ready_at(server), c.config);
    if (c.sent.empty()) {
      EXPECT_EQ(answer.error(), c.error) << c.config;
      // The refusal comes before any request is made.
      EXPECT_TRUE(server.requests().empty());
    } else {
      ASSERT_TRUE(answer.has_value()) << c.config << ": " << answer.error();
      EXPECT_EQ(server.requests().at(0).body, c.sent);
    }
  }
  // Readiness comes first, even for a faulty document.
  EXPECT_EQ(set_im_config(std::unexpected("down"), "not json").error(), "Server not ready: down");
}

TEST(GatewayClient, ReplyTextsAreDecodedByTheirCharset) {
  // The quoted upper-case label must be unquoted and lower-cased to match. The GBK body that
  // starts with a UTF-8 mark shows the mark winning over the label. The UTF-16 body needs its
  // length given, six bytes with the mark, because it contains zero bytes at which a plain literal
  // would end.
  struct Case {
    std::string content_type;
    std::string body;
    std::string text;
  } cases[] = {
      {"text/plain", "caf\xC3\xA9", "café"},
      {"text/plain; charset=\"ISO-8859-1\"", "caf\xE9", "café"},
      {"text/plain; charset=gbk", "\xC4\xE3\xBA\xC3", "你好"},
      {"text/plain; charset=gbk", "\xEF\xBB\xBF" "ok", "ok"},
      {"text/plain", std::string("\xFF\xFEo\0k\0", 6), "ok"},
      {"text/plain", "bad \xFF byte", "bad \xEF\xBF\xBD byte"},
  };
  for (const auto& c : cases) {
    LoopbackHttpServer server([&](const ReceivedRequest&) {
      // A 400 sends the body through the error path, where the decoded text follows the prefix.
      return ScriptedReply{.status = 400, .headers = {{"Content-Type", c.content_type}}, .body = c.body};
    });
    EXPECT_EQ(get_im_config(ready_at(server)).error(), "Failed to get IM config: " + c.text) << c.content_type;
  }
}

TEST(GatewayClient, UndecodableBytesBecomeReplacementCharacters) {
  const std::string r = "\xEF\xBF\xBD";
  // A sequence that starts well and is cut short costs one replacement, whatever its length. Bytes
  // that cannot form a sequence cost one each: `ED` may not be followed by `A0`, so the three
  // surrogate bytes give three. The last literal is split before `a`, which would otherwise be
  // read as part of the hex escape.
  struct Case {
    std::string bytes;
    std::string text;
  } cases[] = {
      {"ok \xE4\xBD\xA0", "ok 你"},
      {"\xE4\xBD", r},                      // cut short: one replacement
      {"\xE4\xBD" "x", r + "x"},
      {"\xC0\xAF", r + r},                  // overlong: never a valid start
      {"\xED\xA0\x80", r + r + r},         // surrogate
      {"\xF0\x9F\x98", r},
      {"\xFF\xFE\x80" "a", r + r + r + "a"},
  };
  for (const auto& c : cases) EXPECT_EQ(utf8_lossy(c.bytes), c.text);
}
