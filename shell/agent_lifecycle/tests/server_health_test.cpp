#include "server_health.h"

#include <gtest/gtest.h>

#include "loopback_http_server.h"

using namespace std::chrono_literals;
using zentil::test::LoopbackHttpServer;
using zentil::test::ScriptedReply;

namespace zentil {

TEST(Loopback, HostsAndUrls) {
  struct Case {
    const char* host;
    bool loopback;
  } cases[] = {
      {"localhost", true},     {"LocalHost", true},       {"127.0.0.1", true},  {"127.45.6.7", true},
      {"[::1]", true},         {"[0:0:0:0:0:0:0:1]", true}, {"localhost.example", false},
      {"localhostx", false},   {"128.0.0.1", false},      {"[::2]", false},     {"example.com", false},
      {"10.0.0.1", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_loopback_host(c.host), c.loopback) << c.host;
  EXPECT_TRUE(is_loopback_url("http://[::1]:4096/x"));
  EXPECT_TRUE(is_loopback_url("http://LOCALHOST:1"));
  EXPECT_FALSE(is_loopback_url("not a url"));
}

TEST(HealthUrl, AlwaysTheRootOfHostAndPort) {
  EXPECT_EQ(health_url("http://127.0.0.1:4096"), "http://127.0.0.1:4096/global/health");
  EXPECT_EQ(health_url("http://h:1/api/?q=1#frag"), "http://h:1/global/health");
  EXPECT_EQ(health_url("http://[::1]:2/"), "http://[::1]:2/global/health");
  EXPECT_EQ(health_url("127.0.0.1:4096/relative"), std::nullopt);
  EXPECT_EQ(health_url(""), std::nullopt);
}

TEST(HealthProbe, StatusDecidesAndPasswordAddsBasicAuthorization) {
  int status = 204;
  LoopbackHttpServer server([&](const auto&) { return ScriptedReply{.status = status}; });
  EXPECT_TRUE(check_server_health(server.base_url() + "/api/", std::nullopt));
  EXPECT_TRUE(check_server_health(server.base_url(), std::string("s3cret")));
  EXPECT_TRUE(check_server_health(server.base_url(), std::string()));
  for (int s : {404, 500, 401, 301}) {
    status = s;
    EXPECT_FALSE(check_server_health(server.base_url(), std::nullopt)) << s;
  }
  const auto requests = server.requests();
  ASSERT_GE(requests.size(), 3u);
  EXPECT_EQ(requests[0].target, "/global/health");
  EXPECT_EQ(requests[0].header("authorization"), "");
  EXPECT_EQ(requests[1].header("authorization"), "Basic YWdlbnRyeTpzM2NyZXQ=");  // agentry:s3cret
  EXPECT_EQ(requests[2].header("authorization"), "Basic YWdlbnRyeTo=");          // agentry:
}

TEST(HealthProbe, SilentServerAndNothingListeningAreNotHealthy) {
  LoopbackHttpServer silent([](const auto&) { return ScriptedReply{.delay = 1s}; });
  const auto begin = std::chrono::steady_clock::now();
  EXPECT_FALSE(check_server_health(silent.base_url(), std::nullopt, 200ms));
  EXPECT_LT(std::chrono::steady_clock::now() - begin, 1500ms);

  EXPECT_FALSE(check_server_health("http://127.0.0.1:1", std::nullopt));  // nothing listens
  EXPECT_FALSE(check_server_health("::not a url::", std::nullopt));
}

TEST(HealthProbe, LoopbackNeverGoesThroughAProxy) {
  // A "proxy" that would call every server healthy.
  LoopbackHttpServer proxy([](const auto&) { return ScriptedReply{.status = 200}; });
  ::setenv("http_proxy", proxy.base_url().c_str(), 1);
  ::setenv("HTTP_PROXY", proxy.base_url().c_str(), 1);
  ::setenv("NO_PROXY", "", 1);
  // 127.0.0.2 is loopback but not in the usual bypass list; nothing listens there.
  EXPECT_FALSE(check_server_health("http://127.0.0.2:9", std::nullopt, 1s));
  EXPECT_FALSE(check_server_health("http://LOCALHOST:9", std::nullopt, 1s));
  EXPECT_TRUE(proxy.requests().empty());
  ::unsetenv("http_proxy");
  ::unsetenv("HTTP_PROXY");
}

}  // namespace zentil
