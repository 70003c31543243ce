#pragma once

// The agent server's address as the user saved it or the agent's configuration gives it.

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "lifecycle_host.h"

namespace zentil {

inline constexpr const char* kDefaultServerUrlKey = "defaultServerUrl";
inline constexpr std::chrono::milliseconds kDebugConfigLimit{15'000};

// The opened settings store, or the store's failure to open.
using OpenedSettings = std::expected<SettingsStore*, std::string>;

// Command `get_default_server_url`: the saved URL (a JSON string), or nothing.
std::expected<std::optional<std::string>, std::string> get_default_server_url(const OpenedSettings& store);
// Command `set_default_server_url`: saves the URL, or deletes it for nothing, and writes the file.
std::expected<void, std::string> set_default_server_url(const OpenedSettings& store,
                                                        const std::optional<std::string>& url);

// The two commands as the dispatcher calls them: the URL or null; null on success.
std::expected<nlohmann::ordered_json, std::string> get_default_server_url(LifecycleHost& host);
std::expected<nlohmann::ordered_json, std::string> set_default_server_url(LifecycleHost& host,
                                                                          const std::optional<std::string>& url);

// The part of the agent's effective configuration that the shell reads.
struct ServerConfig {
  std::optional<std::string> hostname;
  std::optional<std::uint32_t> port;
};
struct Config {
  std::optional<ServerConfig> server;
};

// The whole text as one `Config`; nothing when it is not one JSON object (followed only by
// white space), a known member has the wrong type or appears twice, or `port` is not an
// integer from 0 to 4294967295.
std::optional<Config> parse_agent_config(std::string_view text);

// "http://{host}:{port}" for a server section with a port; prints the port line.
std::optional<std::string> server_url_from_config(const Config& config, Console& console);

// Runs "agentry-cli debug config" (killed after `limit`) and reads the server URL from it.
std::optional<std::string> read_agent_config_url(LifecycleHost& host,
                                                 std::chrono::milliseconds limit = kDebugConfigLimit);

}  // namespace zentil
