#pragma once

// The agent's model-provider credentials (auth.json) and configuration (agentry.json).
//
// Integration: the set-up step calls `ensure_enabled_providers()` once on the main thread,
// after the main window exists and before the agent server's start-up task starts. The other
// functions are the bodies of the synchronous commands of the same names.

#include <nlohmann/json.hpp>

#include <expected>
#include <filesystem>
#include <iostream>
#include <string>

namespace zentil::provisioning {

using CommandResult = std::expected<nlohmann::ordered_json, std::string>;

inline constexpr const char* kVendorProviderId = "zentil-backend";
inline constexpr const char* kSetupSuccessText = "✅ Zentil Provider 配置完成（Token 已更新）";
// "$schema" of a configuration started by `setup_zentil_provider` (the agent's published
// schema) and by `ensure_enabled_providers` (the vendor's own).
inline constexpr const char* kAgentSchemaUrl = "https://agentry.dev/config.json";
inline constexpr const char* kVendorSchemaUrl = "https://zentil.ai/config.json";

// Command `setup_zentil_provider` (apiKey, baseUrl): writes the vendor's credentials to
// %LOCALAPPDATA%/zentil/auth.json, then the vendor provider to %APPDATA%/zentil/agentry.json.
CommandResult setup_zentil_provider(const std::string& api_key, const std::string& base_url,
                                    std::ostream& err = std::cerr);

// Command `update_provider_auth` (providerId, apiKey): writes one provider's credentials to
// $HOME/.local/share/zentil/auth.json. Errors are the bare causes.
CommandResult update_provider_auth(const std::string& provider_id, const std::string& api_key,
                                   std::ostream& err = std::cerr);

// Command `clear_zentil_auth`: removes the vendor's credentials from
// %LOCALAPPDATA%/zentil/auth.json; no file is no failure.
CommandResult clear_zentil_auth(std::ostream& err = std::cerr);

// The configuration step of `setup_zentil_provider`, given the APPDATA folder: the vendor entry,
// its default model and `enabled_providers` go back to the vendor's values, except that a
// "model" naming another provider with an entry of its own is kept, and that provider enabled.
CommandResult configure_vendor_provider(const std::filesystem::path& appdata, const std::string& base_url,
                                        std::ostream& err = std::cerr);

// The agent configuration always names its enabled providers (the vendor's, and the provider of
// a "model" the user set up as `configure_vendor_provider` keeps it). Never fails outward; reports on
// `out` / `err`.
void ensure_enabled_providers(std::ostream& out = std::cout, std::ostream& err = std::cerr);

// The vendor provider entry for the given gateway base URL.
nlohmann::json vendor_provider_entry(const std::string& base_url);

}  // namespace zentil::provisioning
