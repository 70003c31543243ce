/*
 * Finds the agent server's address in two places: the settings store, and the JSON printed by the
 * agent's "debug config" command. The store functions come in a plain form and in one that opens
 * the store through the host and answers in JSON. For the configuration, the command output passes
 * through a strict parser and is then turned into a URL that a client can connect to. Absent
 * values mean no address, while store failures are returned as error text.
 */
#include "server_url_sources.h"

#include <set>
#include <vector>

#include "sidecar.h"
#include "zentil/common/env.h"
#include "zentil/common/process.h"

namespace zentil {
namespace {

using nlohmann::json;

// Flags a repeated member among the ones the shell reads ("server" at the top, "hostname" and
// "port" inside it); nlohmann would silently keep the last.
class DuplicateWatch {
 public:
  // Follows the nesting with a stack of frames, one for each open object or array. In
  // {"server":{"port":1,"port":2}} the root frame remembers "server", the inner object takes that
  // as its name, and the second "port" fails to insert, which sets `duplicate`.
  bool operator()(int /*depth*/, json::parse_event_t event, json& parsed) {
    switch (event) {
      case json::parse_event_t::object_start: {
        std::string name = "<root>";
        // An object inside an array is named "[]", so its members are not taken for those of
        // "server".
        if (!frames_.empty()) name = frames_.back().is_object ? frames_.back().last_key : "[]";
        frames_.push_back({true, {}, {}, name});
        break;
      }
      case json::parse_event_t::array_start:
        frames_.push_back({false, {}, {}, "[]"});
        break;
      case json::parse_event_t::object_end:
      case json::parse_event_t::array_end:
        if (!frames_.empty()) frames_.pop_back();
        break;
      case json::parse_event_t::key: {
        if (frames_.empty() || !parsed.is_string()) break;
        auto& frame = frames_.back();
        const auto key = parsed.get<std::string>();
        frame.last_key = key;
        const bool watched =
            (frames_.size() == 1 && key == "server") ||
            (frames_.size() == 2 && frame.name == "server" && (key == "hostname" || key == "port"));
        // insert reports false for a key this frame has already seen; a new object starts with an
        // empty set.
        if (watched && !frame.keys.insert(key).second) duplicate = true;
        break;
      }
      case json::parse_event_t::value:
        break;
    }
    // Returning true keeps the value in the parsed result; false would discard it.
    return true;
  }

  bool duplicate = false;

 private:
  // `name` is the key under which the container was found, and `last_key` is the key whose value
  // is being read, which names a nested object.
  struct Frame {
    bool is_object;
    std::string last_key;
    std::set<std::string> keys;
    std::string name;
  };
  std::vector<Frame> frames_;
};

}  // namespace

std::expected<std::optional<std::string>, std::string> get_default_server_url(const OpenedSettings& store) {
  if (!store) return std::unexpected("Failed to open settings store: " + store.error());
  auto value = (*store)->get(kDefaultServerUrlKey);
  // A missing key and a value of another type both read as "nothing saved", not as an error.
  if (!value || !value->is_string()) return std::optional<std::string>();
  return std::optional<std::string>(value->get<std::string>());
}

std::expected<void, std::string> set_default_server_url(const OpenedSettings& store,
                                                        const std::optional<std::string>& url) {
  if (!store) return std::unexpected("Failed to open settings store: " + store.error());
  SettingsStore& settings = **store;
  // Storing null is how the key is deleted, by the rule of SettingsStore::set.
  auto changed = settings.set(kDefaultServerUrlKey, url ? json(*url) : json(nullptr));
  if (!changed) return std::unexpected("Failed to save settings: " + changed.error());
  if (auto saved = settings.save(); !saved) return std::unexpected("Failed to save settings: " + saved.error());
  return {};
}

std::expected<nlohmann::ordered_json, std::string> get_default_server_url(LifecycleHost& host) {
  auto url = get_default_server_url(host.open_settings());
  if (!url) return std::unexpected(url.error());
  // The first star unwraps the expected, the second the optional.
  return *url ? nlohmann::ordered_json(**url) : nlohmann::ordered_json(nullptr);
}

std::expected<nlohmann::ordered_json, std::string> set_default_server_url(LifecycleHost& host,
                                                                          const std::optional<std::string>& url) {
  auto done = set_default_server_url(host.open_settings(), url);
  if (!done) return std::unexpected(done.error());
  return nullptr;
}

std::optional<Config> parse_agent_config(std::string_view text) {
  DuplicateWatch watch;
  // The parser copies its callback, so std::ref is needed for `watch.duplicate` to be set on this
  // object. Without exceptions, bad syntax gives a discarded value.
  json root = json::parse(text.begin(), text.end(), std::ref(watch), /*allow_exceptions=*/false);
  if (root.is_discarded() || watch.duplicate || !root.is_object()) return std::nullopt;
  Config config;
  auto server = root.find("server");
  // An explicit null counts as absent, here and for both members below, and is not a type error.
  if (server == root.end() || server->is_null()) return config;
  if (!server->is_object()) return std::nullopt;
  ServerConfig section;
  if (auto hostname = server->find("hostname"); hostname != server->end() && !hostname->is_null()) {
    if (!hostname->is_string()) return std::nullopt;
    section.hostname = hostname->get<std::string>();
  }
  if (auto port = server->find("port"); port != server->end() && !port->is_null()) {
    // The parser stores -1 as signed and 80.0 as floating point, so both are refused here. The
    // range test must precede the cast, which would turn 4294967296 into 0.
    if (!port->is_number_unsigned() || port->get<std::uint64_t>() > 0xFFFFFFFFull) return std::nullopt;
    section.port = static_cast<std::uint32_t>(port->get<std::uint64_t>());
  }
  config.server = section;
  return config;
}

std::optional<std::string> server_url_from_config(const Config& config, Console& console) {
  // A hostname without a port gives no address; no default port is assumed.
  if (!config.server || !config.server->port) return std::nullopt;
  const auto port = std::to_string(*config.server->port);
  console.out("server.port found in agentry config: " + port + "\n");
  std::string host;
  const auto& hostname = config.server->hostname;
  if (!hostname || *hostname == "0.0.0.0") {
    host = "127.0.0.1";
  } else if (*hostname == "::") {
    host = "[::1]";
  } else if (hostname->find(':') != std::string::npos && !hostname->starts_with("[")) {
    host = "[" + *hostname + "]";
  } else {
    host = *hostname;
  }
  return "http://" + host + ":" + port;
}

std::optional<std::string> read_agent_config_url(LifecycleHost& host, std::chrono::milliseconds limit) {
  // An unresolved folder makes this throw std::runtime_error, which passes on to the caller
  // instead of becoming an empty result.
  const auto command = build_sidecar_command(host, "debug config");
  auto run = process::run(command, {.limit = limit});
  if (!run) {
    host.err("Failed to read agentry config: " + run.error() + "\n");
    return std::nullopt;
  }
  // Tested before the output is used, since a stopped command may have printed just part of its
  // JSON.
  if (run->timed_out) {
    host.err("Failed to read agentry config: no answer within " + std::to_string(limit.count()) +
             " ms, the command was stopped\n");
    return std::nullopt;
  }
  if (!env::is_valid_utf8(run->stdout_bytes)) return std::nullopt;
  auto config = parse_agent_config(run->stdout_bytes);
  if (!config) return std::nullopt;
  return server_url_from_config(*config, host);
}

}  // namespace zentil
