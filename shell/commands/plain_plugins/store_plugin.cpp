#include "store_plugin.h"

namespace zentil::commands {
namespace {

Json to_ordered(const nlohmann::json& value) { return Json(value); }

}  // namespace

std::expected<std::unique_ptr<StoreSettings>, std::string> StoreSettings::open(StoreManager& stores,
                                                                              const std::string& name) {
  auto store = stores.open(name);
  if (!store) return std::unexpected(store.error());
  return std::unique_ptr<StoreSettings>(new StoreSettings(std::move(*store)));
}

std::expected<std::shared_ptr<Store>, std::string> StorePlugin::store_of(const PluginCall& call) const {
  auto rid = arg_u64(call, "rid");
  if (!rid) return std::unexpected(rid.error());
  auto handle = resources_->get<Handle>(*rid);
  if (!handle) return std::unexpected("Store handle " + std::to_string(*rid) + " is not open");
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
  if (auto_save.is_boolean())
    (*store)->set_auto_save(auto_save.get<bool>() ? std::optional(stores_->default_delay()) : std::nullopt);
  else if (auto_save.is_number_unsigned())
    (*store)->set_auto_save(std::chrono::milliseconds(auto_save.get<std::uint64_t>()));

  std::lock_guard lock(mutex_);
  if (auto it = rid_by_name_.find(*path); it != rid_by_name_.end() && resources_->get<Handle>(it->second))
    return Json(it->second);
  const auto rid = resources_->add_typed(std::make_shared<Handle>(Handle{*store}));
  rid_by_name_[*path] = rid;
  return Json(rid);
}

CommandResult StorePlugin::run(const PluginCall& call) {
  const auto& c = call.command;
  if (c == "load") return load(call);
  if (c == "get_store") {
    auto path = arg_text(call, "path");
    if (!path) return std::unexpected(path.error());
    std::lock_guard lock(mutex_);
    auto it = rid_by_name_.find(*path);
    if (it == rid_by_name_.end() || !resources_->get<Handle>(it->second)) return Json(nullptr);
    return Json(it->second);
  }

  auto store = store_of(call);
  if (!store) return std::unexpected(store.error());
  Store& s = **store;
  auto key = [&]() { return arg_text(call, "key"); };

  if (c == "set") {
    auto k = key();
    if (!k) return std::unexpected(k.error());
    s.set(*k, arg_or_null(call.args, "value"));
    return Json(nullptr);
  }
  if (c == "get") {
    auto k = key();
    if (!k) return std::unexpected(k.error());
    auto value = s.get(*k);
    return Json::array({value ? to_ordered(*value) : Json(nullptr), value.has_value()});
  }
  if (c == "has" || c == "delete") {
    auto k = key();
    if (!k) return std::unexpected(k.error());
    return Json(c == "has" ? s.has(*k) : s.remove(*k));
  }
  if (c == "clear") {
    s.clear();
    return Json(nullptr);
  }
  if (c == "reset") {
    s.reset();
    return Json(nullptr);
  }
  if (c == "keys") return Json(s.keys());
  if (c == "values") {
    Json out = Json::array();
    for (const auto& v : s.values()) out.push_back(to_ordered(v));
    return out;
  }
  if (c == "entries") {
    Json out = Json::array();
    for (const auto& [k, v] : s.entries()) out.push_back(Json::array({k, to_ordered(v)}));
    return out;
  }
  if (c == "length") return Json(s.length());
  if (c == "reload" || c == "save") {
    auto r = c == "reload" ? s.reload() : s.save();
    if (!r) return std::unexpected(r.error());
    return Json(nullptr);
  }
  return std::unexpected(unknown_plugin_command_text(name(), c));
}

}  // namespace zentil::commands
