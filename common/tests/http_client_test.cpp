#include "zentil/common/http_client.h"

#include <gtest/gtest.h>

#include "loopback_http_server.h"
#include "zentil/common/env.h"

using namespace std::chrono_literals;
using zentil::test::LoopbackHttpServer;
using zentil::test::ReceivedRequest;
using zentil::test::ScriptedReply;

TEST(HttpClient, SendsMethodBodyHeadersAndBasicAuth) {
  LoopbackHttpServer server([](const ReceivedRequest&) {
    return ScriptedReply{.status = 201, .headers = {{"X-Reply", "yes"}}, .body = "created"};
  });
  auto reply = zentil::http::send({.method = "PUT",
                                   .url = server.base_url() + "/auth/p?x=1",
                                   .headers = {{"Content-Type", "application/json"}},
                                   .body = R"({"a":1})",
                                   .basic_auth = std::pair{std::string("agentry"), std::string("s3cret")}});
  ASSERT_TRUE(reply.has_value()) << reply.error();
  EXPECT_EQ(reply->status, 201);
  EXPECT_EQ(reply->body, "created");
  EXPECT_EQ(reply->header("x-reply"), "yes");
  auto seen = server.requests().at(0);
  EXPECT_EQ(seen.method, "PUT");
  EXPECT_EQ(seen.target, "/auth/p?x=1");
  EXPECT_EQ(seen.body, R"({"a":1})");
  EXPECT_EQ(seen.header("authorization"), "Basic YWdlbnRyeTpzM2NyZXQ=");
}

TEST(HttpClient, PostWithoutBodySendsEmptyBody) {
  LoopbackHttpServer server([](const ReceivedRequest&) { return ScriptedReply{.status = 204}; });
  auto reply = zentil::http::send({.method = "POST", .url = server.base_url() + "/x"});
  ASSERT_TRUE(reply.has_value()) << reply.error();
  EXPECT_EQ(reply->status, 204);
  EXPECT_EQ(server.requests().at(0).header("content-length"), "0");
}

TEST(HttpClient, LoopbackBypassesConfiguredProxy) {
  LoopbackHttpServer server([](const ReceivedRequest&) { return ScriptedReply{.body = "direct"}; });
  // A proxy that does not exist: going through it would fail.
  zentil::env::set("http_proxy", "http://127.0.0.1:9");
  zentil::env::set("NO_PROXY", "example.com");
  auto reply = zentil::http::send({.url = server.base_url() + "/"});
  zentil::env::unset("http_proxy");
  zentil::env::unset("NO_PROXY");
  ASSERT_TRUE(reply.has_value()) << reply.error();
  EXPECT_EQ(reply->body, "direct");
}

TEST(HttpClient, TransportFailuresAreErrors) {
  LoopbackHttpServer slow([](const ReceivedRequest&) { return ScriptedReply{.delay = 2s}; });
  auto timed_out = zentil::http::send({.url = slow.base_url() + "/", .timeout = 200ms});
  ASSERT_FALSE(timed_out.has_value());
  EXPECT_NE(timed_out.error().find("imed out"), std::string::npos) << timed_out.error();

  LoopbackHttpServer closing([](const ReceivedRequest&) { return ScriptedReply{.close_without_reply = true}; });
  EXPECT_FALSE(zentil::http::send({.url = closing.base_url() + "/"}).has_value());

  EXPECT_FALSE(zentil::http::send({.url = "file:///etc/passwd"}).has_value());
}

TEST(HttpClient, ReportsTheHeadBeforeABrokenBody) {
  LoopbackHttpServer server([](const ReceivedRequest&) {
    return ScriptedReply{.status = 503, .headers = {{"X-Kind", "a"}}, .body = "0123456789", .truncate_body = true};
  });
  long status = 0;
  std::string kind;
  auto result = zentil::http::send({.url = server.base_url() + "/",
                                    .on_head = [&](long s, const zentil::http::Headers& headers) {
                                      status = s;
                                      for (const auto& [k, v] : headers)
                                        if (k == "x-kind") kind = v;
                                    }});
  EXPECT_FALSE(result.has_value());
  EXPECT_EQ(status, 503);
  EXPECT_EQ(kind, "a");
}

TEST(HttpClient, StreamsChunksAndCanCancel) {
  LoopbackHttpServer server([](const ReceivedRequest&) {
    return ScriptedReply{.chunks = {"data: 1\n\n", "data: 2\n\n", "data: 3\n\n"}, .chunk_delay = 20ms};
  });
  std::vector<std::string> pieces;
  auto all = zentil::http::send({.url = server.base_url() + "/events", .on_data = [&](std::string_view p) {
                                   pieces.emplace_back(p);
                                   return true;
                                 }});
  ASSERT_TRUE(all.has_value()) << all.error();
  std::string joined;
  for (auto& p : pieces) joined += p;
  EXPECT_EQ(joined, "data: 1\n\ndata: 2\n\ndata: 3\n\n");
  EXPECT_TRUE(all->body.empty());

  auto cancelled = zentil::http::send({.url = server.base_url() + "/events", .on_data = [](std::string_view) {
                                         return false;
                                       }});
  ASSERT_FALSE(cancelled.has_value());
  EXPECT_EQ(cancelled.error(), "request cancelled");
}

TEST(HttpClient, LoopbackBypassMerge) {
  EXPECT_EQ(zentil::http::with_loopback_bypass(""), "127.0.0.1,localhost,::1");
  EXPECT_EQ(zentil::http::with_loopback_bypass(" corp.lan ,,LOCALHOST"), "corp.lan,LOCALHOST,127.0.0.1,::1");
}
