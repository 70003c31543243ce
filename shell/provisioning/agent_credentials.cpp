/*
 * Adds or removes one provider's API key in the agent's auth.json and leaves the other providers'
 * entries in place. The two writing commands take the same path: load the old object, set one
 * member, create the folder, serialise, replace the file. The first failure ends a command with
 * its cause, and since the replacement comes after all the other file steps, an earlier failure
 * leaves the old auth.json as it was.
 */
#include <sys/stat.h>

#include "agent_json_file.h"
#include "agent_provider.h"
#include "os_text.h"

namespace zentil::provisioning {
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Read and write for the owner alone, since the file holds API keys in plain text.
constexpr mode_t kOwnerOnly = 0600;

json credential(const std::string& key) { return json{{"key", key}, {"type", "api"}}; }

// The credentials object to update: a missing file, null or unparsable text start empty; text
// that cannot be kept is backed up first. Error: the cause.
std::expected<json, std::string> credentials_to_update(const fs::path& path, std::ostream& err) {
  auto loaded = load_json_file(path);
  if (!loaded) return std::unexpected(loaded.error());
  if (loaded->missing) return json::object();
  // Moving the whole parsed object out is what carries the other providers' entries into the
  // rewritten file.
  if (loaded->value && loaded->value->is_object()) return std::move(*loaded->value);
  if (loaded->value && loaded->value->is_null()) return json::object();
  // Reached by text that does not parse and by valid JSON of another kind, such as [] or 5. A
  // failed backup stops the caller before it replaces the only copy.
  if (auto backup = back_up_file(path, loaded->text, err); !backup) return std::unexpected(backup.error());
  return json::object();
}

}  // namespace

CommandResult setup_zentil_provider(const std::string& api_key, const std::string& base_url, std::ostream& err) {
  // Both variables are read before anything is written: APPDATA is needed only by the last step,
  // and finding it missing there would leave the credentials changed without the configuration.
  auto appdata = env_var("APPDATA");
  if (!appdata) return std::unexpected("获取 APPDATA 失败: " + appdata.error());
  auto localappdata = env_var("LOCALAPPDATA");
  if (!localappdata) return std::unexpected("获取 LOCALAPPDATA 失败: " + localappdata.error());

  const fs::path path = fs::path(*localappdata) / "zentil" / "auth.json";
  auto auth = credentials_to_update(path, err);
  if (!auth) return std::unexpected("读取 auth.json 失败: " + auth.error());
  (*auth)[kVendorProviderId] = credential(api_key);

  if (auto made = create_folders(path.parent_path()); !made) return std::unexpected("创建目录失败: " + made.error());
  auto text = to_indented_text(*auth);
  if (!text) return std::unexpected("序列化 auth 失败: " + text.error());
  if (auto written = write_file_atomically(path, *text, kOwnerOnly); !written)
    return std::unexpected("写入 auth.json 失败: " + written.error());

  // The credentials are already on disk here, and an error from this step does not undo them.
  // Running the command again sets the same member again.
  return configure_vendor_provider(*appdata, base_url, err);
}

CommandResult update_provider_auth(const std::string& provider_id, const std::string& api_key, std::ostream& err) {
  auto home = env_var("HOME");
  if (!home) return std::unexpected(home.error());
  const fs::path path = fs::path(*home) / ".local/share/zentil/auth.json";
  auto auth = credentials_to_update(path, err);
  if (!auth) return std::unexpected(auth.error());
  (*auth)[provider_id] = credential(api_key);

  if (auto made = create_folders(path.parent_path()); !made) return std::unexpected(made.error());
  auto text = to_indented_text(*auth);
  if (!text) return std::unexpected(text.error());
  if (auto written = write_file_atomically(path, *text, kOwnerOnly); !written) return std::unexpected(written.error());
  // JSON null is the answer of a command that succeeds with nothing to report.
  return nullptr;
}

CommandResult clear_zentil_auth(std::ostream& err) {
  auto localappdata = env_var("LOCALAPPDATA");
  if (!localappdata) return std::unexpected("获取 LOCALAPPDATA 失败: " + localappdata.error());
  const fs::path path = fs::path(*localappdata) / "zentil" / "auth.json";

  auto loaded = load_json_file(path);
  if (!loaded) return std::unexpected("读取 auth.json 失败: " + loaded.error());
  if (loaded->missing) return nullptr;

  // Stays {} only when the text does not parse; the file then becomes an empty object once the
  // backup exists.
  json auth = json::object();
  if (loaded->value) {
    auth = std::move(*loaded->value);
    // Erasing an absent key changes nothing. A value that is no object, such as [], is written
    // back with its content intact, so it needs no backup.
    if (auth.is_object()) auth.erase(kVendorProviderId);
  } else if (auto backup = back_up_file(path, loaded->text, err); !backup) {
    return std::unexpected("读取 auth.json 失败: " + backup.error());
  }

  auto text = to_indented_text(auth);
  if (!text) return std::unexpected("序列化 auth 失败: " + text.error());
  if (auto written = write_file_atomically(path, *text, kOwnerOnly); !written)
    return std::unexpected("写入 auth.json 失败: " + written.error());
  return nullptr;
}

}  // namespace zentil::provisioning
