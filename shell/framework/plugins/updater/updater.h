#pragma once

// The updater's work without the page: find a newer release at the configured endpoints, fetch
// its package with progress and check its signature, install it. Every call blocks; the plugin
// runs them on worker threads.
//
// Endpoints are tried in order; the first that answers with a usable manifest decides (a 204
// answer means no update). A package is written to the download folder, refused beyond
// `max_package_bytes` (declared or received), and kept only when its signature verifies against
// the configured public key. Install verifies it again before anything is touched.

#include "framework/plugins/updater/installer.h"
#include "framework/plugins/updater/release.h"

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace zentil::framework::updater {

struct UpdaterConfig {
  std::vector<std::string> endpoints;
  std::string pubkey;  // minisign public key, as text or Base64 of it
  std::string current_version;
  std::string target = current_target();
  std::filesystem::path install_dir;
  std::filesystem::path download_dir;
  std::string executable = "zentil";  // must be in every package
  std::uint64_t max_package_bytes = 512ull << 20;
  ArchiveLimits archive_limits;
  std::chrono::milliseconds manifest_timeout{30'000};
  std::chrono::milliseconds download_timeout{30 * 60'000};
};

struct DownloadEvents {
  std::function<void(std::optional<std::uint64_t> content_length)> started;
  std::function<void(std::uint64_t chunk_length)> progress;
  std::function<void()> finished;
};

// ZENTIL_UPDATER_ENDPOINTS (addresses separated by commas, semicolons or blanks) replaces the
// configured endpoints when it is set and not empty.
std::vector<std::string> endpoints_from_environment(std::vector<std::string> configured);

std::expected<std::optional<Release>, std::string> check_for_update(const UpdaterConfig& config);

// The verified package file.
std::expected<std::filesystem::path, std::string> download_update(const UpdaterConfig& config, const Release& release,
                                                                  const DownloadEvents& events);

std::expected<void, std::string> install_update(const UpdaterConfig& config, const Release& release,
                                                const std::filesystem::path& package);

}  // namespace zentil::framework::updater
