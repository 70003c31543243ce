#pragma once

// The agent server's domain in one object: configuration, providers, skills, storage, sessions,
// projects and the event bus, for the routes and the model loop. Snapshots are immutable; a
// dispose replaces them.

#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/catalog.h"
#include "core/config_store.h"
#include "core/event_bus.h"
#include "core/gateway.h"
#include "core/ids.h"
#include "core/mcp.h"
#include "core/pending_requests.h"
#include "core/paths.h"
#include "core/projects.h"
#include "core/providers.h"
#include "core/session_actions.h"
#include "core/sessions.h"
#include "core/storage.h"
#include "core/worktrees.h"
#include "zentil/common/process_ledger.h"

namespace agentry {

struct AppOptions {
  Paths paths;
  std::filesystem::path cwd;  // directory of requests that name none
  std::string version = AGENTRY_VERSION;
  GatewayFactory gateways;                  // none: no platform has a connector
  ProviderCatalog::EnvLookup env;           // none: the process environment
};

// What the configuration, the credentials and the skills folder currently give.
struct Snapshot {
  json config;  // effective configuration
  std::optional<std::string> config_error;
  ProviderCatalog providers;
  std::vector<Skill> skills;
  json agents;
  json commands;
  json command_files;  // `zentil/command/*.md`
};

// The server's domain: everything a route needs, and what the model loop plugs into.
class App {
 public:
  static std::expected<std::unique_ptr<App>, std::string> create(AppOptions options);

  std::shared_ptr<const Snapshot> snapshot();
  // The snapshot as one directory sees it: its project's skills (`.zentil/skill` at the project
  // root) join the user's and take their place on a name clash, in `skills` and in `commands`.
  // A directory's skills are read at its first use and again after a dispose.
  std::shared_ptr<const Snapshot> snapshot(const std::string& directory);
  // Re-reads configuration, credentials and skills and drops cached per-directory state;
  // then announces `global.disposed`.
  void dispose();
  void dispose_instance(const std::string& directory);
  // Rebuilds the snapshot without announcing anything (after a skill or a setting changed).
  void refresh();

  const AppOptions& options() const { return options_; }
  const Paths& paths() const { return options_.paths; }

  IdGenerator& ids() { return ids_; }
  EventBus& bus() { return bus_; }
  Storage& storage() { return *storage_; }
  ConfigStore& config() { return config_; }
  ProjectService& projects() { return projects_; }
  SessionService& sessions() { return sessions_; }
  GatewayManager& gateways() { return gateways_; }
  WorktreeService& worktrees() { return worktrees_; }
  // Tool servers of the configuration, kept in step with each new snapshot.
  McpManager& mcp() { return mcp_; }
  // Process groups of commands and tool servers, recorded in the data folder so that the next
  // start ends what a hard kill left running.
  const std::shared_ptr<zentil::process::Ledger>& processes() const { return processes_; }

  // The model loop's operations on sessions; null until the loop is wired in.
  SessionActions* session_actions = nullptr;
  // The loop's pending permission requests and questions, listed and answered by the routes;
  // null until the loop is wired in (nothing is pending then).
  std::shared_ptr<PendingRequests> pending_requests;
  // Drops what the loop keeps per instance ("always" approvals) when instances are disposed:
  // every directory's with no argument, else the one directory's.
  std::function<void(const std::optional<std::string>& directory)> forget_instances;

 private:
  App(AppOptions options, std::unique_ptr<Storage> storage);
  std::shared_ptr<const Snapshot> build_snapshot();

  AppOptions options_;
  IdGenerator ids_;
  EventBus bus_;
  std::unique_ptr<Storage> storage_;
  std::shared_ptr<zentil::process::Ledger> processes_;
  ConfigStore config_;
  ProjectService projects_;
  SessionService sessions_;
  GatewayManager gateways_;
  WorktreeService worktrees_;
  McpManager mcp_;
  std::mutex snapshot_mutex_;
  std::shared_ptr<const Snapshot> snapshot_;

  // Per directory: its project's skills, and the snapshot made from them and `base`.
  struct DirectoryView {
    std::vector<Skill> skills;
    std::shared_ptr<const Snapshot> base, view;
  };
  void forget_views(const std::optional<std::string>& directory);
  std::mutex views_mutex_;
  std::map<std::string, DirectoryView> views_;
};

}  // namespace agentry
