#include "core/app.h"

#include <cstdlib>

namespace agentry {

std::expected<std::unique_ptr<App>, std::string> App::create(AppOptions options) {
  // Conversations, keys and configuration live in these: private to the user.
  for (const auto& path : {options.paths.data_dir(), options.paths.config_dir(), options.paths.auth_file(),
                           options.paths.config_dir() / "im.json"})
    make_owner_only(path);
  auto storage = Storage::open(options.paths.database());
  if (!storage) return std::unexpected(storage.error());
  if (!options.env)
    options.env = [](const std::string& name) -> std::optional<std::string> {
      const char* value = std::getenv(name.c_str());
      if (value == nullptr) return std::nullopt;
      return std::string(value);
    };
  return std::unique_ptr<App>(new App(std::move(options), std::move(*storage)));
}

App::App(AppOptions options, std::unique_ptr<Storage> storage)
    : options_(std::move(options)),
      storage_(std::move(storage)),
      config_(options_.paths),
      projects_(*storage_, bus_),
      sessions_(*storage_, bus_, ids_, projects_, options_.version),
      gateways_(options_.paths, projects_, options_.gateways),
      worktrees_(options_.paths, projects_, bus_) {}

std::shared_ptr<const Snapshot> App::build_snapshot() {
  auto s = std::make_shared<Snapshot>();
  s->config = config_.effective_config();
  s->config_error = config_.config_error();
  s->providers = ProviderCatalog::build(config_.user_config(), config_.auth(), options_.env,
                                         config_.user_providers());
  s->skills = scan_skills(paths().skill_dir());
  s->agents = list_agents(s->config);
  s->commands = list_commands(s->config, s->skills, scan_command_files(paths().config_dir() / "command"));
  return s;
}

std::shared_ptr<const Snapshot> App::snapshot() {
  std::lock_guard lock(snapshot_mutex_);
  if (!snapshot_) {
    snapshot_ = build_snapshot();
    mcp_.sync(snapshot_->config);
  }
  return snapshot_;
}

void App::refresh() {
  auto next = build_snapshot();
  std::lock_guard lock(snapshot_mutex_);
  snapshot_ = std::move(next);
  mcp_.sync(snapshot_->config);
}

void App::dispose() {
  config_.reload();
  projects_.forget();
  if (forget_instances) forget_instances(std::nullopt);
  refresh();
  bus_.publish(std::nullopt, "global.disposed", json::object());
}

void App::dispose_instance(const std::string& directory) {
  projects_.forget(directory);
  if (forget_instances) forget_instances(directory);
  refresh();
  bus_.publish(directory, "server.instance.disposed", {{"directory", directory}});
}

}  // namespace agentry
