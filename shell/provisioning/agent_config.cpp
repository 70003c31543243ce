/*
 * Maintains agentry.json in the zentil folder under the application data directory.
 * configure_vendor_provider installs the vendor's provider entry and resets the settings that
 * select it, while ensure_enabled_providers fills in one missing key. Both load the file, set
 * unusable content aside in a backup, change the JSON in memory and write it back atomically, so
 * keys they do not touch survive. Both use own_default_provider to keep a provider the user chose
 * in the enabled list.
 */
#include "agent_json_file.h"
#include "agent_provider.h"
#include "os_text.h"

#include <optional>

namespace zentil::provisioning {
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr const char* kDefaultModel = "zentil-backend/MiniMax/MiniMax-M2.7";

// Input alone decides whether modalities are written, so a caller that gives input must give
// output as well. The output limit is the same for all models here.
json model(const char* name, std::int64_t context, const json& input = nullptr, const json& output = nullptr) {
  json entry{{"name", name}, {"limit", {{"context", context}, {"output", 16384}}}};
  if (!input.is_null()) entry["modalities"] = {{"input", input}, {"output", output}};
  return entry;
}

fs::path config_path(const fs::path& appdata) { return appdata / "zentil" / "agentry.json"; }

// The provider of a default model the user set up for themselves: the configuration's "model"
// names a provider other than the vendor's that has an entry of its own. The vendor's settings
// leave that model and provider in place, so a provider the user configured by hand (or a test
// profile) is not hidden behind the vendor's at every start.
std::optional<std::string> own_default_provider(const json& config) {
  const auto model = config.find("model");
  if (model == config.end() || !model->is_string()) return std::nullopt;
  const auto& text = model->get_ref<const std::string&>();
  // The first slash divides provider from model, since a model name may contain slashes itself:
  // "acme/group/m1" gives "acme". The check below turns down "acme", "/m1" and "acme/".
  const auto slash = text.find('/');
  if (slash == std::string::npos || slash == 0 || slash + 1 == text.size()) return std::nullopt;
  std::string id = text.substr(0, slash);
  if (id == kVendorProviderId) return std::nullopt;
  const auto providers = config.find("provider");
  if (providers == config.end() || !providers->is_object()) return std::nullopt;
  const auto entry = providers->find(id);
  if (entry == providers->end() || !entry->is_object()) return std::nullopt;
  return id;
}

// The vendor comes first. No name can appear twice, because own_default_provider never returns the
// vendor's id.
json enabled_list(const std::optional<std::string>& own) {
  json list = json::array({kVendorProviderId});
  if (own) list.push_back(*own);
  return list;
}

}  // namespace

json vendor_provider_entry(const std::string& base_url) {
  return json{
      {"name", "Zentil"},
      {"npm", "@ai-sdk/openai-compatible"},
      {"models",
       {
           {"MiniMax/MiniMax-M2.7", model("MiniMax-M2.7", 200000)},
           {"Pro/zai-org/GLM-5", model("GLM-5", 200000)},
           {"Pro/moonshotai/Kimi-K2.5", model("Kimi-K2.5", 200000, {"text", "image"}, {"text"})},
           {"qwen3.6-plus", model("Qwen3.6-Plus", 1000000, {"text", "image", "video"}, {"text"})},
       }},
      {"options", {{"baseURL", base_url}}},
  };
}

CommandResult configure_vendor_provider(const fs::path& appdata, const std::string& base_url, std::ostream& err) {
  const fs::path path = config_path(appdata);
  // The schema address is set just for a new or replaced file; an existing object keeps whatever
  // it has.
  const json fresh{{"$schema", kAgentSchemaUrl}, {"provider", json::object()}};

  auto loaded = load_json_file(path);
  if (!loaded) return std::unexpected("读取 agentry.json 失败: " + loaded.error());
  json config = fresh;
  // An object is edited in place. A missing file or a JSON null starts from fresh without a
  // backup. Other content is backed up first, and a failed backup returns before anything is
  // written, leaving the file as it was.
  if (!loaded->missing && loaded->value && loaded->value->is_object()) {
    config = std::move(*loaded->value);
  } else if (!loaded->missing && !(loaded->value && loaded->value->is_null())) {
    if (auto backup = back_up_file(path, loaded->text, err); !backup)
      return std::unexpected("读取 agentry.json 失败: " + backup.error());
  }

  // Indexing by key throws on a JSON string, number or array, so a provider value of the wrong
  // type is replaced by an empty object first.
  if (!config.contains("provider") || !config["provider"].is_object()) config["provider"] = json::object();
  // Has to be read before "model" is overwritten below.
  const auto own = own_default_provider(config);
  // Replaces the whole entry, so edits made by hand inside it are lost, while other providers
  // stay.
  config["provider"][kVendorProviderId] = vendor_provider_entry(base_url);
  if (!own) config["model"] = kDefaultModel;
  config["enabled_providers"] = enabled_list(own);
  // Removed whatever it lists; erasing an absent key does nothing.
  config.erase("disabled_providers");

  auto text = to_indented_text(config);
  if (!text) return std::unexpected("序列化 config 失败: " + text.error());
  if (auto written = write_file_atomically(path, *text, std::nullopt); !written)
    return std::unexpected("写入 agentry.json 失败: " + written.error());
  return kSetupSuccessText;
}

void ensure_enabled_providers(std::ostream& out, std::ostream& err) {
  auto appdata = env_var("APPDATA");
  if (!appdata) return;
  const fs::path path = config_path(*appdata);

  auto loaded = load_json_file(path);
  if (!loaded) return;
  // Remains an empty object, without a schema, when the file holds null or was just backed up.
  json config = json::object();
  if (loaded->missing) {
    config = json{{"$schema", kVendorSchemaUrl}};
  } else if (loaded->value && loaded->value->is_object()) {
    config = std::move(*loaded->value);
  } else if (!(loaded->value && loaded->value->is_null())) {
    // Unparsable, or an array or scalar: kept aside, then replaced.
    if (!back_up_file(path, loaded->text, err)) return;
  }

  // Presence is enough: even an empty list or a null counts, and the file is not rewritten.
  if (config.contains("enabled_providers")) {
    out << "✅ agentry.json 已包含 enabled_providers\n" << std::flush;
    return;
  }
  // With the default model "acme/m1" and an object under provider.acme, the list holds the vendor
  // and "acme"; otherwise just the vendor.
  config["enabled_providers"] = enabled_list(own_default_provider(config));
  (void)create_folders(path.parent_path());
  auto text = to_indented_text(config);
  if (!text) return;
  if (auto written = write_file_atomically(path, *text, std::nullopt); !written) {
    err << "⚠️ 写入 agentry.json 失败: " << written.error() << "\n" << std::flush;
    return;
  }
  out << "✅ 已写入 enabled_providers 到 agentry.json\n" << std::flush;
}

}  // namespace zentil::provisioning
