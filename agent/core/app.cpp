#include "core/app.h"

#include <cstdlib>

#include "zentil/common/log.h"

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
      processes_(std::make_shared<zentil::process::Ledger>(options_.paths.data_dir() / "processes")),
      config_(options_.paths),
      projects_(*storage_, bus_),
      sessions_(*storage_, bus_, ids_, projects_, options_.version),
      gateways_(options_.paths, projects_, options_.gateways),
      worktrees_(options_.paths, projects_, bus_) {
  if (const int ended = processes_->end_leftovers(); ended > 0)
    zentil::log::warn("ended ", ended, " processes an earlier run of the server left running");
  mcp_.set_processes(processes_);
}

std::shared_ptr<const Snapshot> App::build_snapshot() {
  auto s = std::make_shared<Snapshot>();
  s->config = config_.effective_config();
  s->config_error = config_.config_error();
  s->providers = ProviderCatalog::build(config_.user_config(), config_.auth(), options_.env,
                                         config_.user_providers());
  s->skills = scan_skills(paths().skill_dir());
  s->agents = list_agents(s->config);
  s->command_files = scan_command_files(paths().config_dir() / "command");
  s->commands = list_commands(s->config, s->skills, s->command_files);
  return s;
}

std::shared_ptr<const Snapshot> App::snapshot(const std::string& directory) {
  auto base = snapshot();
  if (directory.empty() || !std::filesystem::path(directory).is_absolute()) return base;
  std::unique_lock lock(views_mutex_);
  auto it = views_.find(directory);
  if (it == views_.end()) {
    lock.unlock();
    const auto root = projects_.resolve(directory);
    auto skills = scan_project_skills(root.git ? root.worktree : std::filesystem::path(directory));
    lock.lock();
    constexpr size_t kMaxViews = 256;  // directories seen since the last dispose
    if (views_.size() >= kMaxViews) views_.clear();
    it = views_.try_emplace(directory, DirectoryView{std::move(skills), nullptr, nullptr}).first;
  }
  DirectoryView& v = it->second;
  if (v.skills.empty()) return base;
  if (v.base != base) {
    auto view = std::make_shared<Snapshot>(*base);
    view->skills = merge_skills(v.skills, base->skills);
    view->commands = list_commands(view->config, view->skills, view->command_files);
    v.view = std::move(view);
    v.base = base;
  }
  return v.view;
}

void App::forget_views(const std::optional<std::string>& directory) {
  std::lock_guard lock(views_mutex_);
  if (directory) views_.erase(*directory);
  else views_.clear();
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
  forget_views(std::nullopt);
  if (forget_instances) forget_instances(std::nullopt);
  refresh();
  bus_.publish(std::nullopt, events::global_disposed, json::object());
}

void App::dispose_instance(const std::string& directory) {
  projects_.forget(directory);
  forget_views(directory);
  if (forget_instances) forget_instances(directory);
  refresh();
  bus_.publish(directory, events::server_instance_disposed, {{"directory", directory}});
}

}  // namespace agentry
