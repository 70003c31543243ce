/*
 * Answers the page's updater commands on detached threads and keeps the updates found in a table
 * keyed by a running id. A check stores its release under a new id; download and install bring
 * that id back, claim the entry so that no second command works on it meanwhile, and release it
 * afterwards. The path of a verified package stays in the entry between the two steps, and a
 * successful install erases the entry. One mutex guards the table, another lets installs run one
 * at a time, and the configuration is set before the commands are bound.
 */
#include "framework/plugins/updater_plugin.h"

#include "framework/app.h"

#include <map>
#include <mutex>
#include <thread>

namespace zentil::framework::plugins {
namespace fs = std::filesystem;
using updater::Release;
using updater::UpdaterConfig;

namespace {

// Progress is passed on in pieces of at least this size, so a large download is not thousands of
// page events; the sum of the chunk lengths stays exact.
constexpr std::uint64_t kProgressStep = 256 * 1024;

// One found update. The package stays empty until a download has succeeded, and busy is true while
// a command holds the entry.
struct Pending {
  Release release;
  std::optional<fs::path> package;
  bool busy = false;
};

nlohmann::json describe(std::int64_t rid, const Release& r) {
  return {{"rid", rid},
          {"currentVersion", r.current_version},
          {"version", r.version},
          {"date", r.pub_date.empty() ? nlohmann::json(nullptr) : nlohmann::json(r.pub_date)},
          {"body", r.notes},
          {"rawJson", r.raw}};
}

}  // namespace

// Commands and their threads share ownership of this, so a detached thread can still use it after
// the plugin is gone. The mutex guards pending and next_rid; config is read without it because it
// does not change after setup. Where both locks are needed, install_mutex is taken first.
struct UpdaterPlugin::State {
  UpdaterConfig config;
  std::mutex mutex;
  std::map<std::int64_t, Pending> pending;
  std::int64_t next_rid = 1;
  std::mutex install_mutex;

  // Marks the update busy and hands out a copy of it; the error is the text the page sees.
  std::expected<Pending, std::string> claim(const nlohmann::json& args) {
    auto rid = args.find("rid");
    // Once this check has passed, callers read args["rid"] without testing it again.
    if (rid == args.end() || !rid->is_number_integer()) return std::unexpected(std::string("invalid args `rid`: expected an integer"));
    std::lock_guard lock(mutex);
    auto it = pending.find(rid->get<std::int64_t>());
    if (it == pending.end()) return std::unexpected(std::string("unknown update resource id; check for updates again"));
    if (it->second.busy) return std::unexpected(std::string("this update is already being downloaded or installed"));
    it->second.busy = true;
    // A copy lets the caller work for minutes without holding the lock.
    return it->second;
  }
  bool mark_busy(std::int64_t rid) {
    std::lock_guard lock(mutex);
    auto it = pending.find(rid);
    if (it == pending.end() || it->second.busy) return false;
    it->second.busy = true;
    return true;
  }
  // An empty package leaves the recorded path alone, so after a failed install the page can try
  // again without a new download.
  void release(std::int64_t rid, std::optional<fs::path> package) {
    std::lock_guard lock(mutex);
    auto it = pending.find(rid);
    if (it == pending.end()) return;
    it->second.busy = false;
    if (package) it->second.package = std::move(package);
  }
};

UpdaterConfig updater_config_from(const AppHandle& app) {
  UpdaterConfig config;
  if (const auto* settings = app.config().plugin_settings("updater")) {
    if (auto e = settings->find("endpoints"); e != settings->end() && e->is_array())
      for (const auto& url : *e)
        if (url.is_string()) config.endpoints.push_back(url.get<std::string>());
    if (auto k = settings->find("pubkey"); k != settings->end() && k->is_string()) config.pubkey = k->get<std::string>();
  }
  // Runs even when the settings name no endpoints, so the environment alone can supply them.
  config.endpoints = updater::endpoints_from_environment(std::move(config.endpoints));
  // The package version of the context wins; the configured version is used when that is empty.
  config.current_version = app.context().package.version.empty() ? app.config().version : app.context().package.version;
  config.install_dir = app.resource_dir();
  config.download_dir = app.app_cache_dir() / "updates";
  return config;
}

UpdaterPlugin::UpdaterPlugin(std::optional<UpdaterConfig> config)
    : preset_(std::move(config)), state_(std::make_shared<State>()) {}
UpdaterPlugin::~UpdaterPlugin() = default;

void UpdaterPlugin::setup(AppHandle& app) {
  // A configuration given to the constructor replaces the application's settings as a whole; the
  // two are not merged.
  state_->config = preset_ ? *preset_ : updater_config_from(app);
  auto state = state_;
  // Network and disk work runs on a thread of its own: a download may take minutes.
  const auto in_background = [](Request& request, std::function<CommandResult(const nlohmann::json&)> work) {
    // The arguments and the reply are copied, so the thread does not depend on the request
    // reference after the handler returns. An exception leaving a thread function would end the
    // process, so it becomes an error reply instead.
    std::thread([work = std::move(work), args = request.args, reply = request.reply] {
      try {
        reply.answer(work(args));
      } catch (const std::exception& e) {
        reply.error(std::string("the updater failed: ") + e.what());
      }
    }).detach();
  };
  const auto download = [app, state](std::int64_t rid, const Pending& p,
                                     const nlohmann::json& args) -> std::expected<fs::path, std::string> {
    std::string channel;
    if (auto e = args.find("onEvent"); e != args.end() && e->is_string()) channel = e->get<std::string>();
    // Without an `onEvent` name the download still runs, but no events are emitted.
    auto send = [app, channel](nlohmann::json message) {
      if (!channel.empty()) app.emit(channel, message);
    };
    std::uint64_t unsent = 0;
    updater::DownloadEvents events;
    // The callbacks refer to locals of this call, which works because download_update blocks until
    // the transfer is over.
    events.started = [&](std::optional<std::uint64_t> length) {
      send({{"event", "Started"}, {"data", {{"contentLength", length ? nlohmann::json(*length) : nlohmann::json(nullptr)}}}});
    };
    events.progress = [&](std::uint64_t chunk) {
      // With chunks of 100 KiB, the first two are held back and the third sends one event of 300
      // KiB, then counting restarts at zero.
      unsent += chunk;
      if (unsent < kProgressStep) return;
      send({{"event", "Progress"}, {"data", {{"chunkLength", unsent}}}});
      unsent = 0;
    };
    events.finished = [&] {
      // The remainder goes out before Finished, otherwise the page's sum would fall short of the
      // bytes received.
      if (unsent > 0) send({{"event", "Progress"}, {"data", {{"chunkLength", unsent}}}});
      unsent = 0;
      send({{"event", "Finished"}});
    };
    auto package = updater::download_update(state->config, p.release, events);
    // Clears the busy mark on success and on failure, so a failed download can be repeated under
    // the same id.
    state->release(rid, package ? std::optional(*package) : std::nullopt);
    return package;
  };
  const auto install = [state](std::int64_t rid, const Pending& p, const fs::path& package) -> CommandResult {
    // Two different ids can be claimed at once, yet both would write to the same install folder,
    // so the second waits here.
    std::lock_guard lock(state->install_mutex);
    auto done = updater::install_update(state->config, p.release, package);
    if (done) {
      std::error_code ignored;
      fs::remove(package, ignored);  // installed; the download is no longer needed
      std::lock_guard state_lock(state->mutex);
      state->pending.erase(rid);
      return nullptr;
    }
    state->release(rid, std::nullopt);
    return std::unexpected(done.error());
  };

  auto& router = app.router();
  bind_plugin_command<"updater|check">(router, [state, in_background](Request& request) {
    in_background(request, [state](const nlohmann::json&) -> CommandResult {
      auto found = updater::check_for_update(state->config);
      if (!found) return std::unexpected(found.error());
      if (!*found) return nullptr;
      std::lock_guard lock(state->mutex);
      const auto rid = state->next_rid++;
      // Each successful check adds an entry of its own, so ids handed out earlier stay usable.
      state->pending[rid] = Pending{**found, std::nullopt, false};
      return describe(rid, **found);
    });
  });
  bind_plugin_command<"updater|download">(router, [state, in_background, download](Request& request) {
    in_background(request, [state, download](const nlohmann::json& args) -> CommandResult {
      auto p = state->claim(args);
      if (!p) return std::unexpected(p.error());
      auto package = download(args["rid"].get<std::int64_t>(), *p, args);
      if (!package) return std::unexpected(package.error());
      return nullptr;
    });
  });
  bind_plugin_command<"updater|install">(router, [state, in_background, install](Request& request) {
    in_background(request, [state, install](const nlohmann::json& args) -> CommandResult {
      auto p = state->claim(args);
      if (!p) return std::unexpected(p.error());
      const auto rid = args["rid"].get<std::int64_t>();
      if (!p->package) {
        // The claim above set the busy mark; without this release, every later command for the id
        // would be refused.
        state->release(rid, std::nullopt);
        return std::unexpected(std::string("the update has not been downloaded yet"));
      }
      return install(rid, *p, *p->package);
    });
  });
  bind_plugin_command<"updater|download_and_install">(router, [state, in_background, download, install](Request& request) {
    in_background(request, [state, download, install](const nlohmann::json& args) -> CommandResult {
      auto p = state->claim(args);
      if (!p) return std::unexpected(p.error());
      const auto rid = args["rid"].get<std::int64_t>();
      auto package = download(rid, *p, args);
      if (!package) return std::unexpected(package.error());
      // The download gave up its claim when it ended, so the entry is claimed anew. This fails if
      // another command took it in between or has already installed and erased it.
      if (!state->mark_busy(rid)) return std::unexpected(std::string("this update is already being downloaded or installed"));
      return install(rid, *p, *package);
    });
  });
}

void UpdaterPlugin::on_event(AppHandle&, const RunEvent& event) {
  if (event.kind != RunEventKind::Ready || state_->config.install_dir.empty()) return;
  // The folder is copied into the thread, which may outlive this call, and deleting on a separate
  // thread does not hold up the event.
  std::thread([dir = state_->config.install_dir] { updater::remove_kept_folder(dir); }).detach();
}

}  // namespace zentil::framework::plugins
