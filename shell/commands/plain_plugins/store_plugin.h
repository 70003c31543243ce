#pragma once

// "plugin:store|…": the page's key-value store files, by handle.
//
//   load {path, options?: {defaults?: object, autoSave?: bool | milliseconds}} -> rid
//   get_store {path} -> rid | null
//   set {rid, key, value} -> null          get {rid, key} -> [value | null, exists]
//   has {rid, key} -> bool                 delete {rid, key} -> bool
//   clear {rid}, reset {rid}, reload {rid}, save {rid} -> null
//   keys {rid} -> [key], values {rid} -> [value], entries {rid} -> [[key, value]], length {rid} -> n

#include <map>
#include <memory>
#include <mutex>

#include "../command_group.h"
#include "../resource_table.h"
// The interface is the agent lifecycle's (it reads "defaultServerUrl"); header only.
#include "agent_lifecycle/settings_store.h"
#include "store.h"

namespace zentil::commands {

class StorePlugin : public DeclaredCommandGroup<"store"> {
 public:
  StorePlugin(std::shared_ptr<StoreManager> stores, std::shared_ptr<ResourceTable> resources);

 private:
  struct Handle {
    std::shared_ptr<Store> store;
  };
  std::expected<std::shared_ptr<Store>, std::string> store_of(const PluginCall& call) const;
  CommandResult load(const PluginCall& call);
  CommandResult get_store(const PluginCall& call);
  // A body of a command on the store the call's "rid" names.
  Body on_store(std::function<CommandResult(Store&, const PluginCall&)> body) const;
  // The same for a command that also takes a "key".
  Body on_key(std::function<CommandResult(Store&, const std::string&, const PluginCall&)> body) const;

  std::shared_ptr<StoreManager> stores_;
  std::shared_ptr<ResourceTable> resources_;
  std::mutex mutex_;
  std::map<std::string, std::uint64_t> rid_by_name_;
};

// The settings file, kept by the same store manager so the page and the native side never
// write it past each other.
class StoreSettings : public SettingsStore {
 public:
  static std::expected<std::unique_ptr<StoreSettings>, std::string> open(StoreManager& stores,
                                                                        const std::string& name = "zentil.settings.dat");
  std::optional<nlohmann::json> get(const std::string& key) override { return store_->get(key); }
  std::expected<void, std::string> set(const std::string& key, nlohmann::json value) override {
    if (value.is_null())
      store_->remove(key);
    else
      store_->set(key, std::move(value));
    return {};
  }
  std::expected<void, std::string> save() override { return store_->save(); }

 private:
  explicit StoreSettings(std::shared_ptr<Store> store) : store_(std::move(store)) {}
  std::shared_ptr<Store> store_;
};

}  // namespace zentil::commands
