#pragma once

// Spawning the bundled agent server with its arguments and environment; its output is echoed
// and kept.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lifecycle_host.h"
#include "log_state.h"
#include "zentil/common/process.h"

namespace zentil {

inline constexpr const char* kSidecarName = "agentry-cli";

// The sidecar program with the argument text split at runs of white space and the environment
// every agent-server run gets. Throws std::runtime_error (a fatal start-up error) when the local
// data folder or the executable's folder cannot be resolved.
process::SpawnOptions build_sidecar_command(LifecycleHost& host, std::string_view argument_text);

// Starts "serve --hostname {host} --port {port}". A password that is not blank is handed to the
// server with the user name. The output is echoed to the console and kept in `log`. Throws
// std::runtime_error "Failed to spawn sidecar: {cause}" when the program cannot be started.
std::shared_ptr<process::Child> spawn_sidecar(LifecycleHost& host, std::shared_ptr<LogState> log, const std::string& hostname,
                                              std::uint16_t port, const std::string& password);

// The web-search key given to the build (ZENTIL_SEARCH_API_KEY in the CMake cache), or empty.
std::string builtin_search_api_key();

// A fresh random password: 32 bytes from the system's generator as URL-safe Base64 (43 chars).
std::string generate_server_password();

}  // namespace zentil
