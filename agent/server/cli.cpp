#include "server/cli.h"

#include "core/fake_gateway.h"

#include <sys/resource.h>

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <thread>

#include "agentry/tools/sandbox.h"
#include "core/app.h"
#include "runner/session_runner.h"
#include "server/api.h"
#include "server/http_server.h"
#include "zentil/common/log.h"

namespace agentry {
namespace {

constexpr const char* kUsage =
    "usage: agentry-cli serve [--hostname HOST] [--port PORT]\n"
    "       agentry-cli debug config\n"
    "       agentry-cli --version\n";

// Credentials meant for this process only: read once, then gone from the environment that
// commands run by the agent inherit. unsetenv only drops the pointer: the text stays in the
// block the kernel set up at exec, which /proc/PID/environ shows, so it is overwritten there.
http::AccessPolicy take_credentials(const std::string& host) {
  http::AccessPolicy policy;
  policy.bound_host = host;
  if (const char* user = std::getenv("AGENTRY_SERVER_USERNAME"); user && *user) policy.username = user;
  char* original = std::getenv("AGENTRY_SERVER_PASSWORD");
  if (original) policy.password = original;
  ::unsetenv("AGENTRY_SERVER_USERNAME");
  ::unsetenv("AGENTRY_SERVER_PASSWORD");
  if (original) {
    // `original` points just past "AGENTRY_SERVER_PASSWORD=" inside the entry.
    constexpr std::size_t kName = sizeof("AGENTRY_SERVER_PASSWORD=") - 1;
    char* entry = original - kName;
    ::explicit_bzero(entry, kName + std::strlen(original));
  }
  return policy;
}

// Each connection and each open file takes a descriptor; the usual soft limit (1024) is far
// below what the system allows this process.
void raise_descriptor_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &limit);
}

// Teardown after a stop signal waits for running turns; a tool stuck in a system call must
// not keep the process alive. Past the limit it just ends: SQLite's WAL keeps what was
// committed, as after a kill.
void end_process_after(std::chrono::seconds limit) {
  std::thread([limit] {
    std::this_thread::sleep_for(limit);
    zentil::log::warn("agentry: shutdown took too long; exiting");
    std::_Exit(0);
  }).detach();
}

int serve(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  std::string host = "127.0.0.1";
  long port = 4096;
  for (size_t i = 1; i < args.size(); ++i) {
    const auto& arg = args[i];
    auto value = [&]() -> const std::string* { return i + 1 < args.size() ? &args[++i] : nullptr; };
    if (arg == "--hostname") {
      const auto* v = value();
      if (!v) return err << kUsage, 2;
      host = *v;
    } else if (arg == "--port") {
      const auto* v = value();
      char* end = nullptr;
      port = v ? std::strtol(v->c_str(), &end, 10) : -1;
      if (!v || *end != '\0' || port < 0 || port > 65535) {
        err << "invalid port: " << (v ? *v : "") << "\n" << kUsage;
        return 2;
      }
    } else {
      err << "unknown argument: " << arg << "\n" << kUsage;
      return 2;
    }
  }
  http::ServerOptions options;
  options.host = host;
  options.port = static_cast<std::uint16_t>(port);
  options.access = take_credentials(host);
  raise_descriptor_limit();
  // Declared before the server: open connections hold event subscriptions into it, so the
  // server (and its connections) must go first.
  std::unique_ptr<App> app;
  http::HttpServer server(options);
  server.handle_signals();
  // Listen first: the health probe gets an answer while the rest is loading.
  auto bound = server.start();
  if (!bound) {
    err << "agentry: " << bound.error() << std::endl;
    return 1;
  }
  const std::string shown = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  out << "agentry server listening on http://" << shown << ":" << *bound << std::endl;

  AppOptions app_options;
  app_options.paths = Paths::from_env();
  std::error_code ec;
  app_options.cwd = std::filesystem::current_path(ec);
  if (const char* fake = std::getenv("AGENTRY_IM_FAKE"); fake && std::string(fake) == "1")
    app_options.gateways = fake_gateways();
  auto created = App::create(std::move(app_options));
  if (!created) {
    err << "agentry: " << created.error() << std::endl;
    server.stop();
    return 1;
  }
  app = std::move(*created);
  if (auto error = app->config().config_error()) err << "agentry: " << *error << std::endl;
  // How long a snapshot may take, twice in a row, before its folder is tracked by the edit journal.
  snapshot::Options snapshots;
  if (const char* slow = std::getenv("AGENTRY_SNAPSHOT_SLOW_MS"); slow && *slow) {
    long ms = 0;
    const auto [end, ec] = std::from_chars(slow, slow + std::strlen(slow), ms);
    if (ec == std::errc() && *end == '\0' && ms > 0) snapshots.slow = std::chrono::milliseconds(ms);
    else err << "agentry: AGENTRY_SNAPSHOT_SLOW_MS is not a number of milliseconds; using 3000" << std::endl;
  }
  // Unplugged and stopped before the App goes (declared after it).
  runner::SessionRunner loop(*app, {}, tools::all_tools(), snapshots);
  // What runs without asking runs contained; without a sandbox, nothing does.
  if (const auto& sandbox = sandbox::status(); sandbox.available)
    out << "agentry: commands allowed without asking run contained (" << sandbox.mechanism << ")" << std::endl;
  else
    err << "agentry: no sandbox (" << sandbox.reason << "); every command the agent runs asks first" << std::endl;
  http::BackendOptions backend_options;
  if (const char* watch = std::getenv("AGENTRY_EXPERIMENTAL_FILEWATCHER"))
    backend_options.watch_files = std::string(watch) == "true" || std::string(watch) == "1";
  server.set_backend(std::make_shared<http::ApiBackend>(*app, backend_options));
  server.wait();
  if (!server.stop(std::chrono::seconds(3))) {
    // A handler is stuck inside the App: freeing it under that thread is worse than leaving.
    err << "agentry: request handlers still running; exiting without them" << std::endl;
    std::_Exit(0);
  }
  end_process_after(std::chrono::seconds(5));
  return 0;
}

int debug_config(std::ostream& out, std::ostream& err) {
  ConfigStore config(Paths::from_env());
  if (auto error = config.config_error()) err << "agentry: " << *error << std::endl;
  // Only what the user configured: a `server` section here makes the desktop connect to it.
  json value = config.user_config();
  value.erase("$schema");
  out << to_pretty(value) << std::endl;
  return 0;
}

}  // namespace

int run_cli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  if (args.size() == 1 && (args[0] == "--version" || args[0] == "-v")) {
    out << AGENTRY_VERSION << std::endl;
    return 0;
  }
  if (args.size() == 2 && args[0] == "debug" && args[1] == "config") return debug_config(out, err);
  if (!args.empty() && args[0] == "serve") return serve(args, out, err);
  err << kUsage;
  return 2;
}

}  // namespace agentry
