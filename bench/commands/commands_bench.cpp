// Figures for the native command path: name lookup in the dispatcher, and the throughput of a
// response body streamed through the HTTP plugin (base64 included) from a loopback server.
//   commands_bench [body MiB]

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>

#include "command_registry.h"
#include "loopback_http_server.h"
#include "plain_plugins/http_plugin.h"

using namespace zentil::commands;
using Clock = std::chrono::steady_clock;

static double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Turns the plugin's callback into a blocking call. The reply refers to the local promise, which
// lives until get returns; the plugin must reply exactly once, as no reply blocks forever and a
// second set_value throws.
static CommandResult call(HttpPlugin& plugin, const std::string& command, nlohmann::json args) {
  std::promise<CommandResult> p;
  auto f = p.get_future();
  plugin.handle(PluginCall{command, std::move(args), nullptr, "main"},
                Reply([&p](CommandResult r) { p.set_value(std::move(r)); }));
  return f.get();
}

int main(int argc, char** argv) {
  const int mib = argc > 1 ? std::atoi(argv[1]) : 64;

  CommandRegistry registry;
  const char* names[] = {"get_weixin_login_status", "kill_sidecar", "Kill_sidecar", "no_such_command_at_all"};
  constexpr int rounds = 4'000'000;
  auto start = Clock::now();
  std::size_t hits = 0;
  // The mask cycles through the four names and works because their number is a power of two. Each
  // name is looked up 1,000,000 times, so every known one adds that many hits.
  for (int i = 0; i < rounds; ++i) hits += registry.find(names[i & 3]).has_value();
  std::printf("dispatcher lookup: %.1f ns per name (%zu hits)\n", seconds_since(start) * 1e9 / rounds, hits);

  const std::string piece(64 * 1024, 'x');
  zentil::test::LoopbackHttpServer server([&](const zentil::test::ReceivedRequest&) {
    zentil::test::ScriptedReply r;
    // Sixteen pieces of 64 KiB make 1 MiB, so the default 64 sends 1024 chunks.
    r.chunks.assign(static_cast<std::size_t>(mib) * 16, piece);
    return r;
  });
  HttpPlugin plugin(std::make_shared<ResourceTable>());
  // Restarted after the server and plugin are set up, so the time covers the request, the headers
  // and the whole body.
  start = Clock::now();
  auto rid = call(plugin, "fetch", {{"clientConfig", {{"url", server.base_url() + "/big"}}}});
  // The first rid names the request; sending it yields another rid, which the body reads below
  // use.
  auto head = call(plugin, "fetch_send", {{"rid", rid->get<std::uint64_t>()}});
  const auto body = (*head)["rid"].get<std::uint64_t>();
  std::size_t base64_bytes = 0, reads = 0;
  for (;;) {
    auto chunk = call(plugin, "fetch_read_body", {{"rid", body}});
    // A failed read also ends the loop, so check the byte count: base64 takes 4 characters per 3
    // bytes, and 64 MiB needs at least 89,478,488.
    if (!chunk || (*chunk)["done"].get<bool>()) break;
    base64_bytes += (*chunk)["data"].get_ref<const std::string&>().size();
    ++reads;
  }
  const double s = seconds_since(start);
  std::printf("http plugin body: %d MiB in %.2f s = %.0f MiB/s, %zu reads, %zu base64 bytes\n", mib, s, mib / s, reads,
              base64_bytes);
  return 0;
}
