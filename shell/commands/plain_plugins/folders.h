#pragma once

// The base folders the page resolves by name ("home", "appData", "document"…), on Linux.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace zentil::commands {

struct AppIdentity {
  std::string name = "Zentil";
  std::string version = "0.1.24";
  std::string identifier = "ai.zentil.desktop";
  std::filesystem::path resource_dir;  // the folder of the executable
};

// The folder named `directory`, from the environment at the time of the call. Errors name the
// folder that cannot be found.
std::expected<std::filesystem::path, std::string> resolve_base_folder(std::string_view directory,
                                                                      const AppIdentity& app);

}  // namespace zentil::commands
