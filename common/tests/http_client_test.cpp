#include "zentil/common/http_client.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <filesystem>
#include <thread>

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
  ASSERT_TRUE(reply.has_value()) << reply.error().message;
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
  ASSERT_TRUE(reply.has_value()) << reply.error().message;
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
  ASSERT_TRUE(reply.has_value()) << reply.error().message;
  EXPECT_EQ(reply->body, "direct");
}

TEST(HttpClient, TransportFailuresAreErrors) {
  LoopbackHttpServer slow([](const ReceivedRequest&) { return ScriptedReply{.delay = 2s}; });
  auto timed_out = zentil::http::send({.url = slow.base_url() + "/", .timeout = 200ms});
  ASSERT_FALSE(timed_out.has_value());
  EXPECT_NE(timed_out.error().message.find("imed out"), std::string::npos) << timed_out.error().message;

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
                                    .on_head = [&](const zentil::http::Head& head) {
                                      status = head.status;
                                      for (const auto& [k, v] : head.headers)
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
  ASSERT_TRUE(all.has_value()) << all.error().message;
  std::string joined;
  for (auto& p : pieces) joined += p;
  EXPECT_EQ(joined, "data: 1\n\ndata: 2\n\ndata: 3\n\n");
  EXPECT_TRUE(all->body.empty());

  auto cancelled = zentil::http::send({.url = server.base_url() + "/events", .on_data = [](std::string_view) {
                                         return false;
                                       }});
  ASSERT_FALSE(cancelled.has_value());
  EXPECT_EQ(cancelled.error().kind, zentil::http::Error::Kind::Aborted);
}

TEST(HttpClient, ChunksArriveAsTheyAreSent) {
  LoopbackHttpServer server([](const ReceivedRequest&) {
    return ScriptedReply{.chunks = {"one", "two", "three"}, .chunk_delay = 150ms};
  });
  std::vector<std::chrono::steady_clock::time_point> arrivals;
  auto all = zentil::http::send({.url = server.base_url() + "/", .on_data = [&](std::string_view) {
                                   arrivals.push_back(std::chrono::steady_clock::now());
                                   return true;
                                 }});
  ASSERT_TRUE(all.has_value()) << all.error().message;
  // Each chunk was handed on when it came, not once the whole body was there.
  ASSERT_GE(arrivals.size(), 3u);
  EXPECT_GE(arrivals.back() - arrivals.front(), 250ms);
}

TEST(HttpClient, CancelEndsAQuietStreamPromptly) {
  LoopbackHttpServer server([](const ReceivedRequest&) {
    return ScriptedReply{.chunks = {"first", "late"}, .chunk_delay = 1500ms};
  });
  zentil::http::CancelToken token;
  std::string received;
  std::thread canceller;
  const auto begin = std::chrono::steady_clock::now();
  auto result = zentil::http::send({.url = server.base_url() + "/", .cancel = &token, .on_data = [&](std::string_view p) {
                                      received.append(p);
                                      if (!canceller.joinable())
                                        canceller = std::thread([&token] {
                                          std::this_thread::sleep_for(50ms);
                                          token.cancel();
                                        });
                                      return true;
                                    }});
  const auto spent = std::chrono::steady_clock::now() - begin;
  canceller.join();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind, zentil::http::Error::Kind::Cancelled);
  EXPECT_EQ(received, "first");
  EXPECT_LT(spent, 1000ms);

  // A token that was cancelled before stops the next request before it starts.
  auto again = zentil::http::send({.url = server.base_url() + "/", .cancel = &token});
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().kind, zentil::http::Error::Kind::Cancelled);
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST(HttpClient, QuietPeerStallsAndTicksGoOn) {
  LoopbackHttpServer server([](const ReceivedRequest&) {
    return ScriptedReply{.chunks = {"first", "late"}, .chunk_delay = 1500ms};
  });
  int ticks = 0;
  auto result = zentil::http::send({.url = server.base_url() + "/",
                                    .stall_timeout = 300ms,
                                    .on_data = [](std::string_view) { return true; },
                                    .on_tick = [&] { ++ticks; }});
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind, zentil::http::Error::Kind::Stalled);
  EXPECT_GE(ticks, 3);
}

TEST(HttpClient, RedirectIsTheCallersWithItsTargetResolved) {
  LoopbackHttpServer server([](const ReceivedRequest& r) {
    if (r.target == "/old") return ScriptedReply{.status = 302, .headers = {{"Location", "/new?x=1"}}};
    return ScriptedReply{.body = "new"};
  });
  std::vector<zentil::http::Head> heads;
  auto hop = zentil::http::send({.url = server.base_url() + "/old",
                                 .on_head = [&](const zentil::http::Head& h) { heads.push_back(h); }});
  ASSERT_TRUE(hop.has_value()) << hop.error().message;
  EXPECT_EQ(hop->status, 302);
  EXPECT_EQ(hop->reason, "Found");
  EXPECT_EQ(hop->redirect_url, server.base_url() + "/new?x=1");
  ASSERT_EQ(heads.size(), 1u);
  EXPECT_EQ(heads[0].reason, "Found");

  auto followed = zentil::http::send({.url = server.base_url() + "/old", .follow_redirects = true});
  ASSERT_TRUE(followed.has_value()) << followed.error().message;
  EXPECT_EQ(followed->body, "new");
  EXPECT_TRUE(followed->redirect_url.empty());
}

TEST(HttpClient, LoopbackBypassMerge) {
  EXPECT_EQ(zentil::http::with_loopback_bypass(""), "127.0.0.1,localhost,::1");
  EXPECT_EQ(zentil::http::with_loopback_bypass(" corp.lan ,,LOCALHOST"), "corp.lan,LOCALHOST,127.0.0.1,::1");
}

TEST(HttpClient, ConnectionsAreNotInheritedByProcessesSpawnedMeanwhile) {
  LoopbackHttpServer server([](const ReceivedRequest&) { return ScriptedReply{.chunks = {"first", "second"}, .chunk_delay = 50ms}; });
  // While the body arrives: the descriptors of this process connected to the server's port.
  std::vector<int> flags;
  auto result = zentil::http::send({.url = server.base_url() + "/", .on_data = [&](std::string_view) {
                                      if (!flags.empty()) return true;
                                      for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
                                        const int fd = std::stoi(entry.path().filename().string());
                                        sockaddr_in peer{};
                                        socklen_t size = sizeof peer;
                                        if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &size) == 0 && peer.sin_family == AF_INET &&
                                            ntohs(peer.sin_port) == server.port())
                                          flags.push_back(::fcntl(fd, F_GETFD));
                                      }
                                      return true;
                                    }});
  ASSERT_TRUE(result.has_value());
  ASSERT_EQ(flags.size(), 1u);
  EXPECT_TRUE(flags[0] & FD_CLOEXEC);
}
