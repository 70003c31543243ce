#pragma once

// The address and credentials of a ready agent server, as the page receives them.

#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "zentil/common/record.h"

namespace zentil {

// Where the agent server is and how to authenticate: `password` holds the per-run secret of a
// server this application spawned, and is absent for a server it found or the user chose.
struct ServerReadyData {
  std::string url;
  std::optional<std::string> password;

  bool operator==(const ServerReadyData&) const = default;

  static constexpr std::string_view record_name = "ServerReadyData";
  static constexpr auto fields() {
    return std::tuple{record::field("url", &ServerReadyData::url),
                      record::field("password", &ServerReadyData::password)};
  }
};

}  // namespace zentil
