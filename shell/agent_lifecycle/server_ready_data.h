#pragma once

// The address and credentials of a ready agent server, as the page receives them.

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace zentil {

// Where the agent server is and how to authenticate: `password` holds the per-run secret of a
// server this application spawned, and is absent for a server it found or the user chose.
struct ServerReadyData {
  std::string url;
  std::optional<std::string> password;

  nlohmann::ordered_json to_json() const {
    nlohmann::ordered_json j;
    j["url"] = url;
    j["password"] = password ? nlohmann::ordered_json(*password) : nlohmann::ordered_json(nullptr);
    return j;
  }
};

}  // namespace zentil
