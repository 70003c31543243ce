/*
 * Serves the page's store commands by turning a handle number into a shared store and running a
 * small body on it. A page first calls load, which opens the store through the manager and
 * registers a handle in the resource table; later calls pass that number, and wrapper functions
 * look it up and check the key before the body runs. The plugin remembers one number per store
 * name, guarded by its mutex, so repeated loads share a handle until it is closed. Values are
 * converted between the stores' JSON type and the one used for results.
 */
#include "store_plugin.h"

namespace zentil::commands {
namespace {

Json to_ordered(const nlohmann::json& value) { return Json(value); }

}  // namespace

std::expected<std::unique_ptr<StoreSettings>, std::string> StoreSettings::open(StoreManager& stores,
                                                                              const std::string& name) {
  auto store = stores.open(name);
  if (!store) return std::unexpected(store.error());
  // The constructor is private, which std::make_unique cannot reach, hence the plain new.
  return std::unique_ptr<StoreSettings>(new StoreSettings(std::move(*store)));
}

std::expected<std::shared_ptr<Store>, std::string> StorePlugin::store_of(const PluginCall& call) const {
  auto rid = arg_u64(call, "rid");
  if (!rid) return std::unexpected(rid.error());
  auto handle = resources_->get<Handle>(*rid);
  if (!handle) return std::unexpected("Store handle " + std::to_string(*rid) + " is not open");
  // Returns a shared pointer, so the store stays alive through the command even if its handle is
  // closed meanwhile.
  return handle->store;
}

CommandResult StorePlugin::load(const PluginCall& call) {
  auto path = arg_text(call, "path");
  if (!path) return std::unexpected(path.error());
  const auto& options = arg_or_null(call.args, "options");
  const auto& defaults = arg_or_null(options, "defaults");
  auto store = stores_->open(*path, defaults);
  if (!store) return std::unexpected(store.error());
  const auto& auto_save = arg_or_null(options, "autoSave");
  // true means the manager's default delay, false turns automatic saving off, and 250 means 250
  // milliseconds. Other values, negative numbers included, leave the setting alone. The store is
  // shared, so this also changes it for those who opened it earlier.
  if (auto_save.is_boolean())
    (*store)->set_auto_save(auto_save.get<bool>() ? std::optional(stores_->default_delay()) : std::nullopt);
  else if (auto_save.is_number_unsigned())
    (*store)->set_auto_save(std::chrono::milliseconds(auto_save.get<std::uint64_t>()));

  // Covers both the lookup and the registration, so two loads of one name at once cannot register
  // two handles.
  std::lock_guard lock(mutex_);
  // A remembered number may have been closed through the resource table, so it is reused just
  // while it still leads to a handle; otherwise a new one replaces it.
  if (auto it = rid_by_name_.find(*path); it != rid_by_name_.end() && resources_->get<Handle>(it->second))
    return Json(it->second);
  const auto rid = resources_->add_typed(std::make_shared<Handle>(Handle{*store}));
  rid_by_name_[*path] = rid;
  return Json(rid);
}

CommandResult StorePlugin::get_store(const PluginCall& call) {
  auto path = arg_text(call, "path");
  if (!path) return std::unexpected(path.error());
  std::lock_guard lock(mutex_);
  auto it = rid_by_name_.find(*path);
  // Does not open anything: a store that was not loaded through this plugin, or whose handle was
  // closed, answers null.
  if (it == rid_by_name_.end() || !resources_->get<Handle>(it->second)) return Json(nullptr);
  return Json(it->second);
}

StorePlugin::Body StorePlugin::on_store(std::function<CommandResult(Store&, const PluginCall&)> body) const {
  // The handle is looked up at every call, not when the command is bound. The lambda captures
  // this, so it must not outlive the plugin.
  return [this, body = std::move(body)](const PluginCall& call) -> CommandResult {
    auto store = store_of(call);
    if (!store) return std::unexpected(store.error());
    return body(**store, call);
  };
}

StorePlugin::Body StorePlugin::on_key(
    std::function<CommandResult(Store&, const std::string&, const PluginCall&)> body) const {
  // Built on on_store, so the handle is checked before the key and a call lacking both reports the
  // handle.
  return on_store([body = std::move(body)](Store& s, const PluginCall& call) -> CommandResult {
    auto key = arg_text(call, "key");
    if (!key) return std::unexpected(key.error());
    return body(s, *key, call);
  });
}

StorePlugin::StorePlugin(std::shared_ptr<StoreManager> stores, std::shared_ptr<ResourceTable> resources)
    : stores_(std::move(stores)), resources_(std::move(resources)) {
  bind<"load">([this](const PluginCall& call) { return load(call); });
  bind<"get_store">([this](const PluginCall& call) { return get_store(call); });
  bind<"set">(on_key([](Store& s, const std::string& key, const PluginCall& call) -> CommandResult {
    s.set(key, arg_or_null(call.args, "value"));
    return Json(nullptr);
  }));
  bind<"get">(on_key([](Store& s, const std::string& key, const PluginCall&) -> CommandResult {
    auto value = s.get(key);
    // The second element tells a stored null, [null, true], from a missing key, [null, false].
    return Json::array({value ? to_ordered(*value) : Json(nullptr), value.has_value()});
  }));
  bind<"has">(on_key([](Store& s, const std::string& key, const PluginCall&) -> CommandResult {
    return Json(s.has(key));
  }));
  bind<"delete">(on_key([](Store& s, const std::string& key, const PluginCall&) -> CommandResult {
    return Json(s.remove(key));
  }));
  bind<"clear">(on_store([](Store& s, const PluginCall&) -> CommandResult {
    s.clear();
    return Json(nullptr);
  }));
  bind<"reset">(on_store([](Store& s, const PluginCall&) -> CommandResult {
    s.reset();
    return Json(nullptr);
  }));
  bind<"keys">(on_store([](Store& s, const PluginCall&) -> CommandResult { return Json(s.keys()); }));
  bind<"values">(on_store([](Store& s, const PluginCall&) -> CommandResult {
    Json out = Json::array();
    for (const auto& v : s.values()) out.push_back(to_ordered(v));
    return out;
  }));
  bind<"entries">(on_store([](Store& s, const PluginCall&) -> CommandResult {
    Json out = Json::array();
    // Pairs come from one locked copy, in key order; separate keys and values calls could see a
    // change in between.
    for (const auto& [k, v] : s.entries()) out.push_back(Json::array({k, to_ordered(v)}));
    return out;
  }));
  bind<"length">(on_store([](Store& s, const PluginCall&) -> CommandResult { return Json(s.length()); }));
  const auto written = [](const std::expected<void, std::string>& r) -> CommandResult {
    if (!r) return std::unexpected(r.error());
    return Json(nullptr);
  };
  // Drops unsaved changes for everyone sharing the store, not just for the caller.
  bind<"reload">(on_store([written](Store& s, const PluginCall&) { return written(s.reload()); }));
  bind<"save">(on_store([written](Store& s, const PluginCall&) { return written(s.save()); }));
}

}  // namespace zentil::commands
