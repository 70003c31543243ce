// Tool servers that answer badly: every bad answer ends as a failed server or a failed call,
// with the reason, and this process goes on. Tools whose offered names clash are refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>

#include "core/mcp.h"
#include "support/test_support.h"

namespace agentry::testing {
namespace {

using namespace std::chrono_literals;

// Answers each request with the text of $INIT, $LIST or $CALL, "@ID@" replaced by the
// request's id; "HUGE" stands for 70 MB without a line end.
constexpr const char* kScriptedServer = R"SH(
reply() {
  case "$1" in
    HUGE) head -c 70000000 /dev/zero | tr '\0' x ;;
    *) printf '%s' "$1" | sed "s/@ID@/$id/g" ;;
  esac
}
while IFS= read -r line; do
  id=$(printf '%s' "$line" | sed -n 's/.*"id":\([0-9]*\).*/\1/p')
  case "$line" in
    *'"initialize"'*) reply "$INIT" ;;
    *'"tools/list"'*) reply "$LIST" ;;
    *'"tools/call"'*) reply "$CALL" ;;
  esac
done
)SH";

// Wraps one member, given as raw JSON text, in a JSON-RPC reply: `"result":5` becomes
// {"jsonrpc":"2.0","id":@ID@,"result":5}. The script fills in the id, and the line end marks the
// message as complete.
std::string answer(const std::string& result) { return R"({"jsonrpc":"2.0","id":@ID@,)" + result + "}\n"; }

const std::string kGoodInit =
    answer(R"("result":{"protocolVersion":"2024-11-05","capabilities":{},"serverInfo":{"name":"s","version":"1"}})");
const std::string kGoodList = answer(R"("result":{"tools":[{"name":"t","inputSchema":{"type":"object"}}]})");
const std::string kGoodCall = answer(R"("result":{"content":[{"type":"text","text":"fine"}]})");

// Takes raw text rather than JSON values, so a case can pass something that is no tool at all,
// such as 7, or two tools joined by a comma.
std::string tools_with(const std::string& tool) { return answer(R"("result":{"tools":[)" + tool + "]}"); }
std::string content_with(const std::string& item) { return answer(R"("result":{"content":[)" + item + "]}"); }

// Each step answers well by default, so a case names only the step that goes wrong and the steps
// before it are known to pass.
struct Scripted {
  std::string init = kGoodInit, list = kGoodList, call = kGoodCall;
};

class ToolServer {
 public:
  ToolServer(const TempDir& dir, const Scripted& s, std::chrono::milliseconds handshake) {
    dir.write("server.sh", kScriptedServer);
    // Set ahead of sync, so that the limit is in place when the server is configured.
    manager.handshake_limit = handshake;
    manager.sync({{"mcp",
                   {{"s",
                     {{"command", {"/bin/sh", (dir / "server.sh").string()}},
                      {"environment", {{"INIT", s.init}, {"LIST", s.list}, {"CALL", s.call}}}}}}}});
  }
  // The status once the start has settled.
  json settled() {
    json status;
    // 3000 rounds of 20 ms wait about 60 s. If the server is still starting then, the last status
    // is returned as it is, and the caller's expectation fails and prints it.
    for (int i = 0; i < 3000; ++i) {
      status = manager.status()["s"];
      // A server under way is told apart by its error text, "Starting". A different error, or
      // none, counts as settled.
      if (status["status"] == "connected" || status.value("error", "") != "Starting") break;
      std::this_thread::sleep_for(20ms);
    }
    return status;
  }
  McpManager manager;
};

// Each case breaks one answer of the handshake: first the result of initialize, then the reply
// around it, then tools/list. The server must end as failed, with a reason that names the faulty
// field.
TEST(ToolServerAnswers, BadHandshakeAnswersFailTheServerWithTheReason) {
  struct Case {
    const char* name;
    Scripted scripted;
    const char* reason;
  };
  // 200 characters, which the case using it expects to be over the limit for a tool name.
  const std::string huge_name(200, 'n');
  // `reason` is only a part of the expected error, so the text around it may change. What it pins
  // down is the place, such as tools[0].name, and the kind of value found there.
  const std::vector<Case> cases = {
      {"initialize result not an object", {.init = answer(R"("result":5)")}, "initialize result is a number"},
      {"protocolVersion missing", {.init = answer(R"("result":{"capabilities":{},"serverInfo":{"name":"s"}})")},
       "protocolVersion is missing"},
      {"protocolVersion a number",
       {.init = answer(R"("result":{"protocolVersion":1,"capabilities":{},"serverInfo":{"name":"s"}})")},
       "protocolVersion is a number"},
      {"capabilities a list",
       {.init = answer(R"("result":{"protocolVersion":"x","capabilities":[],"serverInfo":{"name":"s"}})")},
       "capabilities is a list"},
      {"serverInfo missing", {.init = answer(R"("result":{"protocolVersion":"x","capabilities":{}})")},
       "serverInfo is missing"},
      {"error not an object", {.init = answer(R"("error":"boom")")}, "error that is text"},
      {"error without a message", {.init = answer(R"("error":{"code":1})")}, "message is missing"},
      {"result and error", {.init = answer(R"("result":{},"error":{"message":"x"})")}, "both a result and an error"},
      {"neither result nor error", {.init = answer(R"("other":1)")}, "neither a result nor an error"},
      {"initialize over 64 MiB", {.init = "HUGE"}, "over 64 MiB"},
      {"initialize without a line end", {.init = kGoodInit.substr(0, kGoodInit.size() - 1)}, "did not answer initialize"},
      {"tools/list result a list", {.list = answer(R"("result":[1,2])")}, "tools/list result is a list"},
      {"tools missing", {.list = answer(R"("result":{})")}, "tools is missing"},
      {"tools an object", {.list = answer(R"("result":{"tools":{}})")}, "tools is an object"},
      {"tool not an object", {.list = tools_with("7")}, "tools[0] is a number"},
      {"tool name missing", {.list = tools_with(R"({"inputSchema":{}})")}, "tools[0].name is missing"},
      {"tool name a number", {.list = tools_with(R"({"name":3,"inputSchema":{}})")}, "tools[0].name is a number"},
      {"tool name huge", {.list = tools_with(R"({"name":")" + huge_name + R"(","inputSchema":{}})")}, "over the limit"},
      {"tool name twice",
       {.list = tools_with(R"({"name":"a","inputSchema":{}},{"name":"a","inputSchema":{}})")}, "given twice"},
      {"description a list", {.list = tools_with(R"({"name":"a","description":[],"inputSchema":{}})")},
       "description is a list"},
      {"inputSchema missing", {.list = tools_with(R"({"name":"a"})")}, "inputSchema is missing"},
      {"inputSchema text", {.list = tools_with(R"({"name":"a","inputSchema":"{}"})")}, "inputSchema is text"},
      {"inputSchema of a string", {.list = tools_with(R"({"name":"a","inputSchema":{"type":"string"}})")},
       "inputSchema.type"},
      {"tools/list over 64 MiB", {.list = "HUGE"}, "over 64 MiB"},
  };
  // A new folder, script and manager for each case, so no state carries over from the one before.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    // An answer without its line end can only fail by running out of time, so that case gets a
    // short limit. It is picked by the words "line end" in its name: rename it and it waits the
    // full 60 s. The others keep the long limit so that streaming more than 64 MiB on a slow
    // machine fails by size, not by time.
    ToolServer server(dir, c.scripted, std::string(c.name).find("line end") != std::string::npos ? 1500ms : 60s);
    const json status = server.settled();
    EXPECT_EQ(status["status"], "failed") << status.dump();
    EXPECT_NE(status.value("error", "").find(c.reason), std::string::npos) << status.dump();
    // A server that failed offers nothing, even when its tools/list was partly valid.
    EXPECT_TRUE(server.manager.tools().empty());
  }
}

// The handshake is good in each case and only the tools/call answer is bad. An answer that is
// malformed but complete fails that call alone, and the server stays connected. An answer over the
// size limit takes the server down too, with the same reason in its status.
TEST(ToolServerAnswers, BadCallAnswersFailTheCallAndKeepTheServer) {
  struct Case {
    const char* name;
    std::string call;
    const char* reason;
    bool server_lives = true;
    // Long enough for a loaded machine to stream 64 MiB; only the unanswered call waits it out.
    std::chrono::milliseconds wait = 60s;
  };
  // Rows are filled by position, so "no line end" has to write out `true` for server_lives to
  // reach the wait after it. Its JSON is whole, but without the line end the message never counts
  // as complete, and the call ends by its 2 s limit.
  const std::vector<Case> cases = {
      {"result text", answer(R"("result":"done")"), "tools/call result is text"},
      {"content missing", answer(R"("result":{})"), "content is missing"},
      {"content text", answer(R"("result":{"content":"hi"})"), "content is text"},
      {"item not an object", content_with("1"), "content[0] is a number"},
      {"item type missing", content_with(R"({"text":"x"})"), "content[0].type is missing"},
      {"text a number", content_with(R"({"type":"text","text":5})"), "content[0].text is a number"},
      {"image not base64", content_with(R"({"type":"image","data":"@@@","mimeType":"image/png"})"), "not base64"},
      {"image of no image type", content_with(R"({"type":"image","data":"AAAA","mimeType":"text/html"})"),
       "not an image type"},
      {"image mimeType missing", content_with(R"({"type":"image","data":"AAAA"})"), "mimeType is missing"},
      {"resource missing", content_with(R"({"type":"resource"})"), "resource is missing"},
      {"isError text", answer(R"("result":{"content":[],"isError":"yes"})"), "isError is text"},
      {"error a list", answer(R"("error":[1])"), "error that is a list"},
      {"tool error", answer(R"("result":{"content":[{"type":"text","text":"went wrong"}],"isError":true})"),
       "went wrong"},
      {"no line end", kGoodCall.substr(0, kGoodCall.size() - 1), "did not answer tools/call in time", true, 2s},
      {"over 64 MiB", "HUGE", "over 64 MiB", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    ToolServer server(dir, {.call = c.call}, 60s);
    // Stops the test here if the server is not up, since the call would then fail for a different
    // reason than the one being checked.
    ASSERT_EQ(server.settled()["status"], "connected");
    // "t" is the one tool that kGoodList offers.
    const auto called = server.manager.call("s", "t", json::object(), c.wait);
    ASSERT_FALSE(called);
    EXPECT_NE(called.error().find(c.reason), std::string::npos) << called.error();
    const json status = server.manager.status()["s"];
    if (c.server_lives) {
      EXPECT_EQ(status["status"], "connected") << status.dump();
    } else {
      EXPECT_EQ(status["status"], "failed") << status.dump();
      EXPECT_NE(status.value("error", "").find(c.reason), std::string::npos) << status.dump();
    }
  }
}

// Scripted servers with a tool list each.
class ToolServers {
 public:
  // All servers of one test share this script; they differ only in the environment that config()
  // gives them. The folder is kept by reference and must outlive this object.
  explicit ToolServers(const TempDir& dir) : dir_(dir) { dir.write("server.sh", kScriptedServer); }
  // Builds the settings for sync from server names and their tool names: {"a", {"b_c"}} becomes a
  // server "a" whose tools/list offers the single tool "b_c". It starts nothing, so a test can
  // call it again with another set and sync to that.
  json config(const std::vector<std::pair<std::string, std::vector<std::string>>>& servers) const {
    // An explicit object, so that no servers at all gives {} and not null.
    json mcp = json::object();
    for (const auto& [name, tools] : servers) {
      std::string list;
      // Dumping through json escapes the names; the comma goes in front of each tool but the
      // first.
      for (const auto& tool : tools) list += (list.empty() ? "" : ",") + json{{"name", tool}, {"inputSchema", json::object()}}.dump();
      mcp[name] = {{"command", {"/bin/sh", (dir_ / "server.sh").string()}},
                   {"environment", {{"INIT", kGoodInit}, {"LIST", tools_with(list)}, {"CALL", kGoodCall}}}};
    }
    return {{"mcp", mcp}};
  }
  // The status once no server is starting any more.
  json settled() {
    // Every server has to leave "Starting" before this returns, so a test of a clash sees the
    // outcome for both sides in one snapshot. As above, it gives up after about 60 s and returns
    // what it has.
    json status;
    for (int i = 0; i < 3000; ++i) {
      status = manager.status();
      bool starting = false;
      for (const auto& [name, s] : status.items()) starting = starting || s.value("error", "") == "Starting";
      if (!starting) break;
      std::this_thread::sleep_for(20ms);
    }
    return status;
  }
  // Lists each offered tool as "server:tool", which shows who owns a name and not just that it
  // exists.
  std::vector<std::string> offered() {
    std::vector<std::string> out;
    for (const auto& t : manager.tools()) out.push_back(t.server + ":" + t.name);
    return out;
  }
  McpManager manager;

 private:
  const TempDir& dir_;
};

// A server without an error reads as having an empty one, so this is false for it rather than
// throwing.
bool has(const json& status, const std::string& part) {
  return status.value("error", "").find(part) != std::string::npos;
}

// A tool is offered under its server's name, an underscore and its own name. Server "a" with "b_c"
// and server "a_b" with "c" both come to "a_b_c", and two tools must not share a name, or a call
// could not tell them apart. The blocks cover a clash between two servers, within one server, with
// a built-in tool, and with a server that has since gone.
TEST(ToolServerNames, ToolsWhoseNamesClashAreRefusedAndTheStatusSaysSo) {
  using V = std::vector<std::string>;
  {
    SCOPED_TRACE("two servers starting together");
    TempDir dir;
    ToolServers servers(dir);
    servers.manager.sync(servers.config({{"a", {"b_c"}}, {"a_b", {"c"}}}));
    const json status = servers.settled();
    // Both start at the same time and either may take the name first, so the test finds the winner
    // and then requires the other to have failed.
    const bool a_won = status["a"]["status"] == "connected";
    const json& lost = status[a_won ? "a_b" : "a"];
    EXPECT_EQ(status[a_won ? "a" : "a_b"]["status"], "connected") << status.dump();
    EXPECT_EQ(lost["status"], "failed") << status.dump();
    // The loser's error must give the shared name and the tool and server that hold it, so the
    // expected text describes the winner.
    EXPECT_TRUE(has(lost, "Tool names clash") && has(lost, "\"a_b_c\"") &&
                has(lost, a_won ? "tool \"b_c\" of the tool server \"a\"" : "tool \"c\" of the tool server \"a_b\""))
        << lost.dump();
    EXPECT_EQ(servers.offered(), a_won ? V{"a:b_c"} : V{"a_b:c"});
  }
  const std::string long_name(70, 'n');
  // The first pair differs only in '.' against '_', the second only in its 71st character. The
  // test expects each pair to end up as one offered name. Both tools belong to the same server, so
  // that server fails as a whole and neither is offered.
  for (const auto& [first, second] : {std::pair<std::string, std::string>{"x.y", "x_y"}, {long_name + "1", long_name + "2"}}) {
    SCOPED_TRACE("one server: " + first.substr(0, 8) + " and " + second.substr(0, 8));
    TempDir dir;
    ToolServers servers(dir);
    servers.manager.sync(servers.config({{"s", {first, second}}}));
    const json status = servers.settled()["s"];
    EXPECT_EQ(status["status"], "failed");
    EXPECT_TRUE(has(status, "\"" + first + "\"") && has(status, "\"" + second + "\"")) << status.dump();
    EXPECT_TRUE(servers.offered().empty());
  }
  {
    SCOPED_TRACE("a name the loop's own tools have");
    TempDir dir;
    ToolServers servers(dir);
    // "apply" with "patch" comes to "apply_patch", which is reserved below; "web" with "fetch"
    // comes to "web_fetch", which is not, and so must be left alone.
    servers.manager.sync(servers.config({{"apply", {"patch"}}, {"web", {"fetch"}}}));
    ASSERT_EQ(servers.settled()["apply"]["status"], "connected");
    // Called once the servers are connected, to show that a reservation also reaches tools already
    // on offer. The status is read straight afterwards without waiting, so the change must be in
    // effect when reserve returns.
    servers.manager.reserve({"apply_patch", "bash"});
    const json status = servers.manager.status();
    EXPECT_EQ(status["apply"]["status"], "failed");
    EXPECT_TRUE(has(status["apply"], "built-in")) << status.dump();
    EXPECT_EQ(status["web"]["status"], "connected");
    EXPECT_EQ(servers.offered(), V{"web:fetch"});
  }
  {
    SCOPED_TRACE("a server connecting after the name's first owner has gone");
    TempDir dir;
    ToolServers servers(dir);
    servers.manager.sync(servers.config({{"a", {"b_c"}}}));
    ASSERT_EQ(servers.settled()["a"]["status"], "connected");
    // Drops "a" and brings in "a_b" in one step. The name stays with its first owner even though
    // that server is no longer configured, so the newcomer is refused and nothing is offered.
    servers.manager.sync(servers.config({{"a_b", {"c"}}}));
    const json status = servers.settled()["a_b"];
    EXPECT_EQ(status["status"], "failed");
    EXPECT_TRUE(has(status, "of the tool server \"a\"")) << status.dump();
    EXPECT_TRUE(servers.offered().empty());
    // Connecting by hand is no way round the rule: it fails with the same reason and still offers
    // nothing.
    const auto connected = servers.manager.connect("a_b");
    ASSERT_FALSE(connected);
    EXPECT_NE(connected.error().message.find("Tool names clash"), std::string::npos) << connected.error().message;
    EXPECT_TRUE(servers.offered().empty());
    // The first owner comes back to its name.
    servers.manager.sync(servers.config({{"a", {"b_c"}}}));
    EXPECT_EQ(servers.settled()["a"]["status"], "connected");
    EXPECT_EQ(servers.offered(), V{"a:b_c"});
  }
}

// Calls read_call_result directly, without a server, to check how each kind of content is turned
// into text and images, and what happens to images that are too large one by one or together.
TEST(ToolServerAnswers, ContentKindsAndImageLimits) {
  const std::string png = "iVBORw0KGgo=";
  const std::string big(8 * 1024 * 1024, 'A');  // 6 MB once decoded
  json result = {{"content",
                  {{{"type", "text"}, {"text", "one"}},
                   {{"type", "image"}, {"data", png}, {"mimeType", "image/png"}},
                   {{"type", "image"}, {"data", big}, {"mimeType", "image/jpeg"}},
                   {{"type", "resource"}, {"resource", {{"uri", "file:///a.txt"}, {"text", "two"}}}},
                   {{"type", "resource_link"}, {"uri", "file:///b"}, {"name", "b"}},
                   {{"type", "audio"}, {"data", png}, {"mimeType", "audio/wav"}},
                   {{"type", "future"}}}}};
  auto read = read_call_result(result);
  ASSERT_TRUE(read) << read.error();
  // Only the small PNG is kept. An image over the limit does not fail the result; it leaves a note
  // in the text instead.
  ASSERT_EQ(read->images.size(), 1u);
  EXPECT_EQ(read->images[0].mime, "image/png");
  EXPECT_EQ(read->images[0].base64, png);
  // Four base64 characters hold three bytes, so 8388608 characters make the 6291456 bytes named in
  // the note. The parts are joined by line ends in their original order, the kept image adds no
  // text, and a type the reader does not know becomes a placeholder rather than an error.
  EXPECT_EQ(read->text,
            "one\n[An image (image/jpeg, 6291456 bytes) was left out: images over 5 MB are not kept]\ntwo\n"
            "[resource file:///b]\n[audio (audio/wav) not shown]\n[future content]");

  // Four pictures of 4.5 MB pass one by one, the fifth no longer fits the answer's share.
  json many = {{"content", json::array()}};
  // 6291456 characters decode to 4718592 bytes each. Four come to 18874368, under the 20 MB share;
  // a fifth would make 23592960.
  for (int i = 0; i < 5; ++i)
    many["content"].push_back({{"type", "image"}, {"data", std::string(6 * 1024 * 1024, 'B')}, {"mimeType", "image/gif"}});
  auto several = read_call_result(many);
  ASSERT_TRUE(several) << several.error();
  EXPECT_EQ(several->images.size(), 4u);
  EXPECT_NE(several->text.find("at most 20 MB"), std::string::npos) << several->text;
}

// Feeds parsed answers straight to the prompt readers, without a server. Each error must start
// with the method and the path to the faulty value, so that someone writing a tool server can find
// it.
TEST(ToolServerAnswers, BadPromptAnswersNameTheirMethodAndPlace) {
  struct Case {
    const char* result;
    const char* reason;
  };
  json many = {{"prompts", json::array()}};
  // One more than the limit of 1000, to test the boundary itself.
  for (int i = 0; i < 1001; ++i) many["prompts"].push_back({{"name", "p" + std::to_string(i)}});
  const std::vector<Case> lists = {
      {"{}", "prompts/list: prompts is missing"},
      {R"({"prompts":"x"})", "prompts/list: prompts is text"},
      {R"({"prompts":[7]})", "prompts/list: prompts[0] is a number"},
      {R"({"prompts":[{"name":""}]})", "prompts/list: prompts[0].name is empty"},
      {R"({"prompts":[{"name":"p","description":3}]})", "prompts/list: prompts[0].description is a number"},
      {R"({"prompts":[{"name":"p","arguments":[{}]}]})", "prompts/list: prompts[0].arguments[0].name is missing"},
  };
  // The JSON text of the case also serves as its label in a failure message.
  for (const auto& c : lists) {
    SCOPED_TRACE(c.result);
    auto read = read_prompts("s", json::parse(c.result));
    ASSERT_FALSE(read);
    EXPECT_NE(read.error().find(c.reason), std::string::npos) << read.error();
  }
  auto too_many = read_prompts("s", many);
  ASSERT_FALSE(too_many);
  EXPECT_NE(too_many.error().find("prompts/list: 1001 prompts, over the limit of 1000"), std::string::npos) << too_many.error();

  // A message's content is read as a tool's answer is, but errors say where in prompts/get.
  const std::vector<Case> texts = {
      {R"({"messages":[{"content":{"text":"x"}}]})", "prompts/get: messages[0].content.type is missing"},
      {R"({"messages":[{"content":[{"type":"text","text":"a"},5]}]})", "prompts/get: messages[0].content[1] is a number"},
      {R"({"messages":[{"content":{"type":"image","data":"@","mimeType":"image/png"}}]})",
       "prompts/get: messages[0].content.data is not base64"},
  };
  for (const auto& c : texts) {
    SCOPED_TRACE(c.result);
    auto read = read_prompt_text(json::parse(c.result));
    ASSERT_FALSE(read);
    EXPECT_NE(read.error().find(c.reason), std::string::npos) << read.error();
    // The reader is shared with tool answers, so this guards against an error that blames the
    // wrong method.
    EXPECT_EQ(read.error().find("tools/call"), std::string::npos) << read.error();
  }
  // Content may be one object or a list of them; both forms are accepted in the same answer, and
  // their texts are joined by a line end.
  auto good = read_prompt_text(json::parse(R"({"messages":[{"content":{"type":"text","text":"one"}},
                                                           {"content":[{"type":"text","text":"two"}]}]})"));
  ASSERT_TRUE(good) << good.error();
  EXPECT_EQ(*good, "one\ntwo");
}

// Pages without end: $PAGING "forever" gives a new cursor (and a new tool) on every page,
// "repeat" gives the cursor it was asked with. A tools/call sends $NOTICES list_changed
// notices before its answer. Every tools/list is counted in lists.log.
constexpr const char* kPagingServer = R"SH(
while IFS= read -r line; do
  # Builtins only: a fork per page would make 100 pages slow on a loaded machine.
  id=${line#*\"id\":}; id=${id%%[!0-9]*}
  case "$line" in *'"cursor":"c'*) n=${line#*\"cursor\":\"c}; n=${n%%[!0-9]*} ;; *) n= ;; esac
  case "$line" in
    *'"initialize"'*) printf '{"jsonrpc":"2.0","id":%s,"result":{"protocolVersion":"2024-11-05","capabilities":{},"serverInfo":{"name":"p","version":"1"}}}\n' "$id" ;;
    *'"tools/list"'*) echo x >> lists.log
      if [ "$PAGING" = repeat ]; then next=${n:-1}; else next=$(( ${n:-0} + 1 )); fi
      printf '{"jsonrpc":"2.0","id":%s,"result":{"tools":[{"name":"t%s","inputSchema":{}}],"nextCursor":"c%s"}}\n' "$id" "${n:-0}" "$next" ;;
    *'"tools/call"'*) yes '{"jsonrpc":"2.0","method":"notifications/tools/list_changed"}' | head -n "$NOTICES"
      printf '{"jsonrpc":"2.0","id":%s,"result":{"content":[{"type":"text","text":"ok"}]}}\n' "$id" ;;
  esac
done
)SH";

// A server that never stops paging, or that floods the client with change notices, must neither
// hang the manager nor make it list the tools without end.
TEST(ToolServerAnswers, EndlessPagesAndNoticeFloodsAreBounded) {
  for (const std::string paging : {"forever", "repeat"}) {
    SCOPED_TRACE(paging);
    TempDir dir;
    dir.write("server.sh", kPagingServer);
    McpManager manager;
    // The folder is handed to the shell as $0, which spares quoting it inside the command. The cd
    // puts lists.log in the test's own folder, and exec replaces the first shell, so the script
    // runs as the started process itself.
    manager.sync({{"mcp",
                   {{"p",
                     {{"command", {"/bin/sh", "-c", "cd \"$0\" && exec /bin/sh server.sh", dir.path().string()}},
                      {"environment", {{"PAGING", paging}, {"NOTICES", "5000"}}}}}}}});
    // Waits up to 30 s, as 1500 rounds of 20 ms.
    for (int i = 0; i < 1500 && !manager.connected("p"); ++i) std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(manager.connected("p")) << manager.status().dump();
    // Forever: read for 100 pages; a repeated cursor: read no further than the page that repeats it.
    EXPECT_EQ(manager.tools().size(), paging == "forever" ? 100u : 2u);
    // The flood is tried only where a listing costs 2 requests and not 100, which keeps the count
    // below quick and exact.
    if (paging == "forever") continue;

    // Thousands of notices: the server stays, and its tools are listed again a few times only.
    const auto lists = [&] {
      // The script adds one line for each tools/list request, so counting line ends counts the
      // pages asked for, including those of the first listing.
      std::ifstream log(dir.path() / "lists.log");
      return std::count(std::istreambuf_iterator<char>(log), std::istreambuf_iterator<char>(), '\n');
    };
    const auto pages_per_listing = 2;
    const auto before = lists();
    // The script writes all 5000 notices before the answer, so success here means that the answer
    // was still found behind them.
    ASSERT_TRUE(manager.call("p", "t0", json::object()));
    // Waits up to 10 s for the first new listing to be complete. The further second then gives
    // surplus listings time to show up before they are counted.
    for (int i = 0; i < 500 && lists() - before < pages_per_listing; ++i) std::this_thread::sleep_for(20ms);
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(manager.status()["p"]["status"], "connected");
    // Whole-number division leaves out a listing that is only half done: 3 new lines count as 1.
    const auto listings = (lists() - before) / pages_per_listing;
    EXPECT_GE(listings, 1);
    // One listing for each notice would come to thousands, so the bound holds only if notices are
    // merged.
    EXPECT_LE(listings, 8);
  }
}

}  // namespace
}  // namespace agentry::testing
