/*
 * Keeps each store's values in a map in memory and writes them to its file as one JSON object. A
 * change raises the store's version and, with automatic saving on, asks the manager to schedule a
 * write, which a single saver thread carries out; saving compares versions to skip a store with
 * nothing new. Locks are taken in one order, a store's mutex before the manager's, so the manager
 * releases its own before saving a store. Stores hold a plain pointer to their manager, which must
 * outlive their use.
 */
#include "store.h"

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "atomic_file.h"
#include "zentil/common/log.h"

namespace zentil::commands {
namespace {

constexpr std::size_t kMaxFileName = 200;

// '%' is not kept, so it becomes "%25" and a name that already looks encoded cannot collide with
// an encoded one.
bool keeps(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
         c == '-';
}

// 64-bit FNV-1a; the multiplication wraps on purpose. File names of long stores depend on it, so
// another hash would make them look for different files.
std::uint64_t fnv1a64(const std::string& text) {
  std::uint64_t h = 14695981039346656037ull;
  for (unsigned char c : text) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return h;
}

std::expected<std::string, std::string> read_whole(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected(os_error_text(errno));
  std::ostringstream s;
  s << in.rdbuf();
  if (in.bad()) return std::unexpected(os_error_text(errno));
  return s.str();
}

}  // namespace

std::optional<std::string> safe_store_file_name(const std::string& name) {
  if (name.empty()) return std::nullopt;
  std::string out;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const auto c = static_cast<unsigned char>(name[i]);
    if (keeps(c) && !(i == 0 && c == '.')) {
      out += static_cast<char>(c);
    } else {
      // Room for '%', two hex digits and the terminating zero. "../a" becomes "%2E.%2Fa".
      char buf[4];
      std::snprintf(buf, sizeof buf, "%%%02X", c);
      out += buf;
    }
  }
  if (out.size() > kMaxFileName) {
    char hash[17];
    std::snprintf(hash, sizeof hash, "%016llx", static_cast<unsigned long long>(fnv1a64(name)));
    // 183 bytes of the encoded name, "~" and 16 hex digits make exactly 200. '~' is never kept
    // unencoded, so a shortened name cannot equal an unshortened one.
    out = out.substr(0, kMaxFileName - 17) + "~" + hash;
  }
  return out;
}

Store::Store(StoreManager* manager, std::string name, std::filesystem::path file, nlohmann::json defaults)
    : manager_(manager), name_(std::move(name)), file_(std::move(file)), defaults_(std::move(defaults)),
      auto_save_(manager->default_delay()) {}

// Builds the new content aside and swaps it in at the end, so a failed read leaves the current
// values as they were.
std::expected<void, std::string> Store::load_from_disk() {
  std::error_code ec;
  const bool exists = std::filesystem::exists(file_, ec);
  std::map<std::string, nlohmann::json> fresh;
  if (!exists) {
    if (defaults_.is_object())
      for (auto& [k, v] : defaults_.items()) fresh[k] = v;
  } else {
    auto text = read_whole(file_);
    if (!text) return std::unexpected("Failed to read store " + name_ + ": " + text.error());
    // With exceptions turned off, bad JSON comes back as a discarded value. Valid JSON that is not
    // an object, such as "[1]", takes the same path.
    auto parsed = nlohmann::json::parse(*text, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) {
      // Keep what was there; the store starts over from its defaults.
      auto backup = file_;
      backup += ".bak-" + std::to_string(std::chrono::duration_cast<std::chrono::seconds>(
                                             std::chrono::system_clock::now().time_since_epoch())
                                             .count());
      std::filesystem::rename(file_, backup, ec);
      log::warn("Store file ", file_.string(), " is not a JSON object; kept as ", backup.string());
      if (defaults_.is_object())
        for (auto& [k, v] : defaults_.items()) fresh[k] = v;
    } else {
      for (auto& [k, v] : parsed.items()) fresh[k] = v;
    }
  }
  std::lock_guard lock(mutex_);
  data_ = std::move(fresh);
  // Marks the content as saved, so defaults alone do not cause a write and a save still scheduled
  // finds nothing to do.
  saved_version_ = version_;
  return {};
}

// The caller holds mutex_, which is not recursive, so nothing here may call a method that locks it
// again. The version rises even with automatic saving off, so an explicit save still sees the
// change.
void Store::changed() {
  ++version_;
  if (auto_save_) {
    // shared_from_this is not available; the manager owns every store by name.
    auto self = manager_->find(name_);
    if (self) manager_->schedule(std::move(self), *auto_save_);
  }
}

// A stored null comes back as a JSON null, a missing key as std::nullopt.
std::optional<nlohmann::json> Store::get(const std::string& key) const {
  std::lock_guard lock(mutex_);
  auto it = data_.find(key);
  if (it == data_.end()) return std::nullopt;
  return it->second;
}

void Store::set(const std::string& key, nlohmann::json value) {
  std::lock_guard lock(mutex_);
  data_[key] = std::move(value);
  changed();
}

bool Store::remove(const std::string& key) {
  std::lock_guard lock(mutex_);
  const bool existed = data_.erase(key) > 0;
  if (existed) changed();
  return existed;
}

bool Store::has(const std::string& key) const {
  std::lock_guard lock(mutex_);
  return data_.contains(key);
}

void Store::clear() {
  std::lock_guard lock(mutex_);
  // Clearing an empty store is no change and causes no write; reset, by contrast, counts as a
  // change even when the values are already the defaults.
  if (data_.empty()) return;
  data_.clear();
  changed();
}

void Store::reset() {
  std::lock_guard lock(mutex_);
  data_.clear();
  if (defaults_.is_object())
    for (auto& [k, v] : defaults_.items()) data_[k] = v;
  changed();
}

std::vector<std::string> Store::keys() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (const auto& [k, v] : data_) out.push_back(k);
  return out;
}

std::vector<nlohmann::json> Store::values() const {
  std::lock_guard lock(mutex_);
  std::vector<nlohmann::json> out;
  for (const auto& [k, v] : data_) out.push_back(v);
  return out;
}

std::vector<std::pair<std::string, nlohmann::json>> Store::entries() const {
  std::lock_guard lock(mutex_);
  return {data_.begin(), data_.end()};
}

std::size_t Store::length() const {
  std::lock_guard lock(mutex_);
  return data_.size();
}

std::expected<void, std::string> Store::reload() { return load_from_disk(); }

std::expected<void, std::string> Store::save() {
  // Held for the whole save, while mutex_ is held just to copy the data, so readers and writers do
  // not wait for the disk.
  std::lock_guard saving(save_mutex_);
  std::string text;
  std::uint64_t version = 0;
  {
    std::lock_guard lock(mutex_);
    if (version_ == saved_version_) return {};
    nlohmann::json object = nlohmann::json::object();
    for (const auto& [k, v] : data_) object[k] = v;
    // Invalid UTF-8 in a string is replaced rather than making dump throw.
    text = object.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
    version = version_;
  }
  auto written = write_file_atomically(file_, text);
  // saved_version_ stays behind, so the store still counts as unsaved and a later save tries
  // again.
  if (!written) return std::unexpected("Failed to save store " + name_ + ": " + written.error());
  std::lock_guard lock(mutex_);
  ++writes_;
  // Records the version copied, not the current one: if 5 was written and a change made it 6
  // meanwhile, the next save still writes. The comparison keeps a reload during the write from
  // being undone.
  if (saved_version_ < version) saved_version_ = version;
  return {};
}

std::uint64_t Store::write_count() const {
  std::lock_guard lock(mutex_);
  return writes_;
}

// Takes effect at the next change; a write already scheduled stays scheduled.
void Store::set_auto_save(std::optional<std::chrono::milliseconds> delay) {
  std::lock_guard lock(mutex_);
  auto_save_ = delay;
}

// The thread starts in the initialiser list, so saver_ must stay the last member: the loop uses
// the mutex, condition and maps declared before it.
StoreManager::StoreManager(std::filesystem::path folder, std::chrono::milliseconds default_delay)
    : folder_(std::move(folder)), default_delay_(default_delay), saver_([this] { saver_loop(); }) {}

StoreManager::~StoreManager() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  // The saver leaves without waiting for pending writes to fall due; once it has ended, flush_all
  // writes what is unsaved.
  saver_.join();
  flush_all();
}

std::expected<std::shared_ptr<Store>, std::string> StoreManager::open(const std::string& name,
                                                                     const nlohmann::json& defaults) {
  auto file_name = safe_store_file_name(name);
  if (!file_name) return std::unexpected(std::string("Store name is empty"));
  // Held across the load so that two callers opening one name share one Store. For a store already
  // open the defaults are ignored; one that fails to load is not registered, so the next open
  // tries again.
  std::lock_guard lock(mutex_);
  if (auto it = stores_.find(name); it != stores_.end()) return it->second;
  auto store = std::make_shared<Store>(this, name, folder_ / *file_name, defaults);
  auto loaded = store->load_from_disk();
  if (!loaded) return std::unexpected(loaded.error());
  stores_[name] = store;
  return store;
}

std::shared_ptr<Store> StoreManager::find(const std::string& name) const {
  std::lock_guard lock(mutex_);
  auto it = stores_.find(name);
  return it == stores_.end() ? nullptr : it->second;
}

std::expected<void, std::string> StoreManager::flush_all() {
  std::vector<std::shared_ptr<Store>> all;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [n, s] : stores_) all.push_back(s);
    pending_.clear();
  }
  std::expected<void, std::string> first{};
  // Works on a copy of the list without the lock, and goes on after a failure so one bad file does
  // not hold back the others.
  for (const auto& s : all) {
    auto r = s->save();
    if (!r && first) first = r;
  }
  return first;
}

void StoreManager::schedule(std::shared_ptr<Store> store, std::chrono::milliseconds delay) {
  {
    std::lock_guard lock(mutex_);
    // The first change of a batch fixes the write time; later ones join it.
    if (pending_.contains(store.get())) return;
    pending_[store.get()] = {std::chrono::steady_clock::now() + delay, std::move(store)};
  }
  wake_.notify_all();
}

void StoreManager::saver_loop() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    if (pending_.empty()) {
      wake_.wait(lock);
      continue;
    }
    // The map is ordered by pointer, not by time, so the earliest deadline has to be searched for.
    auto next = pending_.begin();
    for (auto it = pending_.begin(); it != pending_.end(); ++it)
      if (it->second.first < next->second.first) next = it;
    if (std::chrono::steady_clock::now() < next->second.first) {
      wake_.wait_until(lock, next->second.first);
      continue;
    }
    auto store = std::move(next->second.second);
    pending_.erase(next);
    // Saving takes the store's mutex, and a thread changing that store holds it while waiting for
    // this one; keeping the lock here could deadlock.
    lock.unlock();
    if (auto r = store->save(); !r) log::error(r.error());
    lock.lock();
  }
}

}  // namespace zentil::commands
