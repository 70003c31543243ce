#pragma once

// The command-line copy of the agent server under the user's home: installed on request, and
// replaced when older than the application.

#include <nlohmann/json.hpp>

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "lifecycle_host.h"

namespace zentil {

inline constexpr std::chrono::milliseconds kCliVersionLimit{10'000};

// $HOME/.zentil/bin/zentil; nothing without a usable HOME.
std::optional<std::filesystem::path> cli_install_path();

// Command `install_cli`: copies the sidecar `agentry-cli` from `sidecar_dir` to the install path
// (whole file, then renamed into place, mode 0755) and answers that path.
std::expected<std::string, std::string> install_cli(const std::filesystem::path& sidecar_dir);

// The command as the dispatcher calls it: the installed path as a JSON string.
std::expected<nlohmann::ordered_json, std::string> install_cli(LifecycleHost& host);

// Compares an installed tool's "--version" (killed after `limit`) with the application version
// and reinstalls an older one.
std::expected<void, std::string> sync_installed_cli(LifecycleHost& host, const std::string& app_version,
                                                    std::chrono::milliseconds limit = kCliVersionLimit);

// The detached task of the set-up step: one sync, its failure printed as one line.
void cli_sync_task(LifecycleHost& host, const std::string& app_version,
                   std::chrono::milliseconds limit = kCliVersionLimit);

}  // namespace zentil
