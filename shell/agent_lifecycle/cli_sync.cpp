/*
 * Installs the sidecar program under the user's home and keeps that copy from falling behind the
 * application. A sync runs the installed copy with --version, compares the answer with the
 * application's version and, if it is older, goes through the same install_cli that serves the
 * command. Failures travel upwards as text in std::expected until cli_sync_task prints them
 * through the host.
 */
#include "cli_sync.h"

#include <unistd.h>

#include "semver.h"
#include "sidecar.h"
#include "zentil/common/env.h"
#include "zentil/common/os_error.h"
#include "zentil/common/process.h"
#include "zentil/common/text.h"
#include "zentil/common/utf8.h"

namespace zentil {

std::optional<std::filesystem::path> cli_install_path() {
  auto home = env::get("HOME");
  if (!home) return std::nullopt;
  return std::filesystem::path(*home) / ".zentil/bin" / "zentil";
}

std::expected<std::string, std::string> install_cli(const std::filesystem::path& sidecar_dir) {
  auto target = cli_install_path();
  if (!target) return std::unexpected("Could not determine CLI install path");
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::create_directories(target->parent_path(), ec);
  if (ec) return std::unexpected("Failed to install CLI: " + os_error_text(ec));
  // The partial file sits beside the target, so the rename stays within one file system and swaps
  // the program in one step. The process id keeps two running applications from writing the same
  // partial file.
  const fs::path partial = target->string() + ".partial-" + std::to_string(::getpid());
  fs::copy_file(sidecar_dir / kSidecarName, partial, fs::copy_options::overwrite_existing, ec);
  // Permissions are set before the rename, so the target never appears without its execute bits.
  // Each step runs only while ec is clear, which leaves the first failure in it.
  if (!ec) fs::permissions(partial, fs::perms(0755), ec);
  if (!ec) fs::rename(partial, *target, ec);
  if (ec) {
    // A separate code, so that the clean-up does not overwrite the error about to be reported.
    std::error_code ignored;
    fs::remove(partial, ignored);
    return std::unexpected("Failed to install CLI: " + os_error_text(ec));
  }
  return target->string();
}

std::expected<nlohmann::ordered_json, std::string> install_cli(LifecycleHost& host) {
  auto dir = host.sidecar_dir();
  if (!dir) return std::unexpected(dir.error());
  auto path = install_cli(*dir);
  if (!path) return std::unexpected(path.error());
  return nlohmann::ordered_json(*path);
}

std::expected<void, std::string> sync_installed_cli(LifecycleHost& host, const std::string& app_version,
                                                    std::chrono::milliseconds limit) {
  std::error_code ec;
  auto path = cli_install_path();
  // With ec passed, exists answers false on an error instead of throwing, so a path that cannot be
  // examined counts as not installed and the sync ends without an error.
  if (!path || !std::filesystem::exists(*path, ec)) {
    host.out("No CLI installation found, skipping sync\n");
    return {};
  }
  path = cli_install_path();
  if (!path) return std::unexpected("Could not determine CLI install path");

  auto run = process::run({.program = *path, .args = {"--version"}}, {.limit = limit});
  if (!run) return std::unexpected("Failed to get CLI version: " + run.error());
  // Tested before the exit status, because a killed program is no success either and would get the
  // vaguer message below.
  if (run->timed_out)
    return std::unexpected("Failed to get CLI version: no answer within " + std::to_string(limit.count()) +
                           " ms, the program was stopped");
  if (!run->status.success()) return std::unexpected("Failed to get CLI version");

  // The trim removes the line feed after the version, so "0.1.23\n" is parsed as "0.1.23".
  const std::string text(zentil::text::trim(utf8::from_lossy(run->stdout_bytes)));
  auto installed = SemVer::parse(text);
  if (!installed) return std::unexpected("Failed to parse CLI version '" + text + "': " + installed.error());
  auto app = SemVer::parse(app_version);
  if (!app) return std::unexpected("Failed to parse app version '" + app_version + "': " + app.error());

  // Strictly older only: 0.1.23 is replaced by 0.1.24, while an equal or newer tool such as 0.2.0
  // stays, so a sync never downgrades.
  if (*installed < *app) {
    host.out("CLI version " + installed->to_string() + " is older than app version " + app->to_string() +
             ", syncing\n");
    auto dir = host.sidecar_dir();
    if (!dir) return std::unexpected(dir.error());
    auto done = install_cli(*dir);
    if (!done) return std::unexpected(done.error());
    host.out("Synced installed CLI\n");
  } else {
    host.out("CLI version " + installed->to_string() + " is up to date (app version: " + app->to_string() +
             "), skipping sync\n");
  }
  return {};
}

void cli_sync_task(LifecycleHost& host, const std::string& app_version, std::chrono::milliseconds limit) {
  if (auto synced = sync_installed_cli(host, app_version, limit); !synced)
    host.err("Failed to sync CLI: " + synced.error() + "\n");
}

}  // namespace zentil
