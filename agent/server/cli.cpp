#include "server/cli.h"

#include <cstdlib>
#include <iostream>
#include <memory>

#include "core/app.h"
#include "runner/session_runner.h"
#include "server/api.h"
#include "server/http_server.h"

namespace agentry {
namespace {

constexpr const char* kUsage =
    "usage: agentry-cli serve [--hostname HOST] [--port PORT]\n"
    "       agentry-cli debug config\n"
    "       agentry-cli --version\n";

// Credentials meant for this process only: read once, then gone from the environment that
// commands run by the agent inherit.
http::AccessPolicy take_credentials(const std::string& host) {
  http::AccessPolicy policy;
  policy.bound_host = host;
  if (const char* user = std::getenv("AGENTRY_SERVER_USERNAME"); user && *user) policy.username = user;
  if (const char* password = std::getenv("AGENTRY_SERVER_PASSWORD")) policy.password = password;
  ::unsetenv("AGENTRY_SERVER_USERNAME");
  ::unsetenv("AGENTRY_SERVER_PASSWORD");
  return policy;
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
  // Declared before the server: open connections hold event subscriptions into it, so the
  // server (and its connections) must go first.
  std::unique_ptr<App> app;
  http::HttpServer server(options);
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
  auto created = App::create(std::move(app_options));
  if (!created) {
    err << "agentry: " << created.error() << std::endl;
    server.stop();
    return 1;
  }
  app = std::move(*created);
  if (auto error = app->config().config_error()) err << "agentry: " << *error << std::endl;
  // Unplugged and stopped before the App goes (declared after it).
  runner::SessionRunner loop(*app);
  server.set_backend(std::make_shared<http::ApiBackend>(*app));
  server.wait(true);
  server.stop();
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
