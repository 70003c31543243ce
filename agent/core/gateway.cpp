/*
 * Keeps one connector per messaging platform, passes start, stop, unbind and test requests to it,
 * and reads and saves the configuration file im.json. A connector is made on first use and lives
 * in the platform's State, next to the outcome of its last start. One mutex guards both the states
 * and the file, and it stays held during connector calls, so a slow connector delays the other
 * requests. Methods ending in _locked expect the caller to hold that mutex already; it is not
 * recursive, so they must not lock it again.
 */
#include "core/gateway.h"

#include "core/clock.h"

namespace agentry {
namespace {

// The template that complete() fills gaps from; a field added here appears in older saved
// documents when they are read.
json default_document() {
  json doc = json::object();
  for (auto platform : kImPlatforms) doc[std::string(platform)] = {{"enabled", false}};
  doc["feishu"]["appId"] = "";
  doc["feishu"]["appSecret"] = "";
  return doc;
}

// Every platform present as an object, so readers need no guards; unknown members stay.
json complete(json doc) {
  const json defaults = default_document();
  for (const auto& [key, value] : defaults.items()) {
    // A section of the wrong kind, such as "telegram": true, is replaced as a whole by its
    // default.
    if (!doc.contains(key) || !doc[key].is_object()) {
      doc[key] = value;
      continue;
    }
    // Only absent fields are filled in; a value that is present stays, whatever its type.
    for (const auto& [field, fallback] : value.items())
      if (!doc[key].contains(field)) doc[key][field] = fallback;
  }
  return doc;
}

// Blank text counts as empty, but other text is returned untrimmed: "  " gives "", while " id "
// stays " id ".
std::string nonempty_text(const json& section, const char* key) {
  if (!section.is_object() || !section.contains(key) || !section[key].is_string()) return {};
  auto text = section[key].get<std::string>();
  const auto first = text.find_first_not_of(" \t\r\n");
  return first == std::string::npos ? std::string() : text;
}

}  // namespace

// The answer of connectors that do not override it, in the same shape weixin_login_status() gives
// when there is no connector.
json Gateway::login_status() const {
  return {{"loginStatus", "idle"}, {"qrcodeUrl", nullptr}, {"botId", nullptr}};
}

// projects is kept by reference, so the service must outlive the manager. An empty factory is
// allowed and means no platform has a connector.
GatewayManager::GatewayManager(Paths paths, ProjectService& projects, GatewayFactory factory)
    : paths_(std::move(paths)), projects_(projects), factory_(std::move(factory)) {}

// Running connectors are told to stop before they are destroyed along with states_.
GatewayManager::~GatewayManager() { stop_all(); }

// Methods that take a platform name check it here first, because state_locked() would create an
// entry for any name it is given.
bool GatewayManager::known(const std::string& platform) {
  for (auto p : kImPlatforms)
    if (p == platform) return true;
  return false;
}

// Creates the entry and its connector on demand. A factory that returned nullptr is asked again on
// the next call. The reference stays valid when other platforms are added, as std::map does not
// move its elements.
GatewayManager::State& GatewayManager::state_locked(const std::string& platform) {
  auto& state = states_[platform];
  if (!state.gateway && factory_) state.gateway = factory_(platform);
  return state;
}

json GatewayManager::config_locked() {
  const auto file = paths_.config_dir() / "im.json";
  std::error_code ec;
  if (!std::filesystem::exists(file, ec)) return default_document();
  auto text = read_file(file);
  // A file that exists but cannot be read is left in place; only one that was read and is not a
  // JSON object is removed below.
  if (!text) return default_document();
  auto parsed = parse_json(*text);
  if (!parsed || !parsed->is_object()) {
    // The backup has to come before the removal, while the file is still there. Defaults are
    // returned but not written, so the file stays absent until the next set_config().
    back_up_unreadable(file, parsed ? "not a JSON object" : parsed.error());
    std::filesystem::remove(file, ec);
    return default_document();
  }
  return complete(std::move(*parsed));
}

json GatewayManager::config() {
  std::lock_guard lock(mutex_);
  return config_locked();
}

// Saves the document as given; gaps are filled on reading. Nothing is restarted, so a running bot
// keeps the section it got until its next start.
Outcome<void> GatewayManager::set_config(const json& document) {
  if (!document.is_object())
    return std::unexpected(bad_request("The configuration must be a JSON object"));
  std::lock_guard lock(mutex_);
  // The document holds bot secrets: readable by its owner only.
  if (auto r = write_file_atomic(paths_.config_dir() / "im.json", to_pretty(document), true); !r)
    return std::unexpected(unknown_error("Cannot save the configuration: " + r.error()));
  return {};
}

json GatewayManager::status() {
  std::lock_guard lock(mutex_);
  json out = json::object();
  for (auto p : kImPlatforms) {
    const std::string platform(p);
    auto& state = state_locked(platform);
    // started records that start() succeeded, while the connector itself says whether it is
    // connected, so a started bot may still be waiting for its sign-in.
    const bool connected = state.started && state.gateway && state.gateway->connected();
    out[platform] = {{"connected", connected},
                     {"started_at", state.started ? json(state.started_at) : json(nullptr)},
                     {"last_error", state.last_error.empty() ? json(nullptr)
                                                             : json(state.last_error)}};
  }
  return out;
}

Outcome<void> GatewayManager::start(const std::string& platform) {
  if (!known(platform)) return std::unexpected(bad_request("unknown platform: " + platform));
  // Conversations that arrive through a bot live in their own project.
  const auto folder = paths_.data_dir() / "im-bot";
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (auto p = projects_.ensure("im-bot", folder); !p) return std::unexpected(p.error());

  // Taken only after the project is ready, so the work on projects does not hold up other gateway
  // requests.
  std::lock_guard lock(mutex_);
  auto& state = state_locked(platform);
  if (!state.gateway) {
    state.last_error = "No " + platform + " connector is available in this build";
    return std::unexpected(Failure{501, "NotImplementedError", state.last_error});
  }
  // complete() guarantees that the section exists as an object. Its enabled flag is not consulted
  // here.
  const json section = config_locked()[platform];
  // Starting a running bot restarts it with the saved configuration. If the new start fails, the
  // bot stays stopped.
  if (state.started) state.gateway->stop();
  if (auto r = state.gateway->start(section); !r) {
    state.started = false;
    state.last_error = r.error();
    return std::unexpected(Failure{502, "GatewayError", r.error()});
  }
  state.started = true;
  state.started_at = iso_time(now_ms());
  state.last_error.clear();
  return {};
}

// Stopping a platform that is not running succeeds and changes nothing. The last error is kept,
// unlike in unbind().
Outcome<void> GatewayManager::stop(const std::string& platform) {
  if (!known(platform)) return std::unexpected(bad_request("unknown platform: " + platform));
  std::lock_guard lock(mutex_);
  auto& state = state_locked(platform);
  if (state.gateway && state.started) state.gateway->stop();
  state.started = false;
  return {};
}

Outcome<void> GatewayManager::unbind(const std::string& platform) {
  if (!known(platform)) return std::unexpected(bad_request("unknown platform: " + platform));
  std::lock_guard lock(mutex_);
  auto& state = state_locked(platform);
  if (state.gateway) {
    // The bot is stopped first, so it is not running when its account is forgotten.
    if (state.started) state.gateway->stop();
    state.gateway->unbind();
  }
  state.started = false;
  state.last_error.clear();
  return {};
}

void GatewayManager::stop_all() {
  std::lock_guard lock(mutex_);
  // Walks only the states already made, so no connector is created here. Clearing started lets the
  // destructor call this again without stopping a connector twice.
  for (auto& [platform, state] : states_) {
    if (state.gateway && state.started) state.gateway->stop();
    state.started = false;
  }
}

// Tests the saved configuration without starting the bot. The manager adds its own checks around
// those of the connector.
Outcome<json> GatewayManager::test(const std::string& platform) {
  if (!known(platform)) return std::unexpected(bad_request("unknown platform: " + platform));
  std::lock_guard lock(mutex_);
  const json section = config_locked()[platform];
  auto& state = state_locked(platform);
  json checks = json::array();
  if (platform == "feishu") {
    const bool complete_credentials =
        !nonempty_text(section, "appId").empty() && !nonempty_text(section, "appSecret").empty();
    checks.push_back(complete_credentials
                         ? json{{"level", "pass"}, {"message", "App ID and App Secret are set"}}
                         : json{{"level", "warn"},
                                {"message", "App ID or App Secret is missing"},
                                {"suggestion", "Enter both values of your Feishu application"}});
  }
  if (!state.gateway) {
    checks.push_back({{"level", "warn"},
                      {"message", "No " + platform + " connector is available in this build"},
                      {"suggestion", "Update Zentil to a version that includes this connector"}});
  } else {
    for (auto& check : state.gateway->test(section)) checks.push_back(check);
    const bool connected = state.started && state.gateway->connected();
    checks.push_back(connected ? json{{"level", "pass"}, {"message", "The gateway is connected"}}
                               : json{{"level", "info"}, {"message", "The gateway is not running"}});
  }
  std::string verdict = "pass";
  // The worst level wins, and info does not count: pass, warn, info gives "warn". Any other level,
  // even a missing one, gives "fail", which a later warn cannot lower.
  for (const auto& check : checks) {
    const auto level = check.value("level", "");
    if (level == "warn" && verdict == "pass") verdict = "warn";
    else if (level != "pass" && level != "info" && level != "warn") verdict = "fail";
  }
  return json{{"platform", platform},
              {"verdict", verdict},
              {"testedAt", iso_time(now_ms())},
              {"checks", checks}};
}

json GatewayManager::weixin_login_status() {
  std::lock_guard lock(mutex_);
  auto& state = state_locked("weixin");
  if (!state.gateway)
    return {{"loginStatus", "idle"}, {"qrcodeUrl", nullptr}, {"botId", nullptr}};
  return state.gateway->login_status();
}

}  // namespace agentry
