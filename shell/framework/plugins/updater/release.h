#pragma once

// What the update manifest offers, and the rules for addresses the updater reaches.
//
// The manifest is JSON: {"version", "notes", "pub_date", "platforms": {"<target>": {"url",
// "signature"}}}; a manifest with "url" and "signature" at the top serves every target. A version
// at or below the running one offers nothing. Addresses must be https, or plain http on a loopback
// host; credentials inside an address are refused.

#include <nlohmann/json.hpp>

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace zentil::framework::updater {

struct Release {
  std::string version;          // as the manifest writes it, less a leading "v"
  std::string current_version;  // the running one
  std::string notes;
  std::string pub_date;  // empty when the manifest has none
  std::string url;
  std::string signature;
  nlohmann::json raw;  // the whole manifest
};

// "linux-x86_64" and the like, for the machine this program was built for.
std::string current_target();

// Refuses what the updater must never fetch; `what` names the address in the message.
std::expected<void, std::string> check_address(std::string_view url, std::string_view what);

// Fills {{current_version}}, {{target}} and {{arch}} in an endpoint.
std::string expand_endpoint(std::string endpoint, std::string_view current_version, std::string_view target);

// nullopt: nothing newer than `current_version`.
std::expected<std::optional<Release>, std::string> read_manifest(std::string_view body, std::string_view current_version,
                                                                 std::string_view target);

}  // namespace zentil::framework::updater
