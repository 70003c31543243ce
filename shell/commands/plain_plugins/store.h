#pragma once

// Key-value store files in the application's data folder. Changes are kept in memory and
// written in batches: the first change after a save schedules one write a short delay later, so
// a burst of changes costs one write. Every write replaces the file atomically.

#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace zentil::commands {

// The file name a store name maps to: letters, digits, '.', '_' and '-' stay; every other byte
// (separators included) and a leading dot become "%XX", so a name never leaves the folder.
// Very long names are shortened and keep a hash of the whole. Empty: no name.
std::optional<std::string> safe_store_file_name(const std::string& name);

class StoreManager;

class Store {
 public:
  const std::string& name() const { return name_; }
  const std::filesystem::path& file() const { return file_; }

  std::optional<nlohmann::json> get(const std::string& key) const;
  void set(const std::string& key, nlohmann::json value);
  bool remove(const std::string& key);
  bool has(const std::string& key) const;
  void clear();
  // Back to the defaults given at load (empty without defaults).
  void reset();
  std::vector<std::string> keys() const;
  std::vector<nlohmann::json> values() const;
  std::vector<std::pair<std::string, nlohmann::json>> entries() const;
  std::size_t length() const;

  // Reads the file again, dropping unsaved changes.
  std::expected<void, std::string> reload();
  // Writes now when there are unsaved changes.
  std::expected<void, std::string> save();

  // std::nullopt: no automatic save; otherwise the batching delay.
  void set_auto_save(std::optional<std::chrono::milliseconds> delay);

  // How many times the file was written (for tests and diagnostics).
  std::uint64_t write_count() const;

  Store(StoreManager* manager, std::string name, std::filesystem::path file, nlohmann::json defaults);

 private:
  friend class StoreManager;
  void changed();  // with mutex_ held
  std::expected<void, std::string> load_from_disk();

  StoreManager* manager_;
  std::string name_;
  std::filesystem::path file_;
  nlohmann::json defaults_;
  mutable std::mutex mutex_;
  std::mutex save_mutex_;  // one write of this file at a time
  std::map<std::string, nlohmann::json> data_;
  std::uint64_t version_ = 0;        // bumped on every change
  std::uint64_t saved_version_ = 0;  // the version last written
  std::optional<std::chrono::milliseconds> auto_save_;
  std::uint64_t writes_ = 0;
};

class StoreManager {
 public:
  explicit StoreManager(std::filesystem::path folder,
                        std::chrono::milliseconds default_delay = std::chrono::milliseconds(100));
  // Writes every store with unsaved changes.
  ~StoreManager();
  StoreManager(const StoreManager&) = delete;
  StoreManager& operator=(const StoreManager&) = delete;

  // The store of this name, read from its file on first use. `defaults` fill a store whose file
  // does not exist yet. A file that does not parse is kept beside as "<file>.bak-<seconds>" and
  // the store starts from the defaults.
  std::expected<std::shared_ptr<Store>, std::string> open(const std::string& name,
                                                         const nlohmann::json& defaults = nullptr);
  std::shared_ptr<Store> find(const std::string& name) const;

  // Writes every store with unsaved changes; the first failure is returned.
  std::expected<void, std::string> flush_all();

  const std::filesystem::path& folder() const { return folder_; }
  std::chrono::milliseconds default_delay() const { return default_delay_; }

 private:
  friend class Store;
  void schedule(std::shared_ptr<Store> store, std::chrono::milliseconds delay);
  void saver_loop();

  std::filesystem::path folder_;
  std::chrono::milliseconds default_delay_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::map<std::string, std::shared_ptr<Store>> stores_;
  std::map<Store*, std::pair<std::chrono::steady_clock::time_point, std::shared_ptr<Store>>> pending_;
  std::thread saver_;
};

}  // namespace zentil::commands
