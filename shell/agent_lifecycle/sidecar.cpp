/*
 * Builds the command line and environment for the agent's executable, starts it as a server and
 * creates its password. Both the server start and one-off commands go through
 * build_sidecar_command, so they share the same folders and settings. Output of the running server
 * is passed on to the console and the log as it arrives. Failures are reported by throwing
 * std::runtime_error.
 */
#include "sidecar.h"


#include <cerrno>
#include <system_error>
#include <sstream>
#include <stdexcept>

#include "zentil/common/env.h"
#include "zentil/common/random_token.h"
#include "zentil/common/utf8.h"

#ifndef ZENTIL_SEARCH_API_KEY_BUILTIN
#define ZENTIL_SEARCH_API_KEY_BUILTIN ""
#endif

namespace zentil {
namespace {

// Empty text counts as blank as well, because the search then finds nothing.
bool is_blank(std::string_view text) {
  return text.find_first_not_of(" \t\n\r\f\v") == std::string_view::npos;
}

// The web-search key is a setting: the user's environment wins, then the build's value; with
// neither the variable stays unset.
std::optional<std::string> search_api_key() {
  // A variable that is set but empty is treated as unset and falls through to the build's value.
  if (auto key = env::get("ZENTIL_SEARCH_API_KEY"); key && !key->empty()) return key;
  if (auto built_in = builtin_search_api_key(); !built_in.empty()) return built_in;
  return std::nullopt;
}

}  // namespace

std::string builtin_search_api_key() { return ZENTIL_SEARCH_API_KEY_BUILTIN; }

process::SpawnOptions build_sidecar_command(LifecycleHost& host, std::string_view argument_text) {
  auto local_data = host.app_local_data_dir();
  if (!local_data) throw std::runtime_error("Failed to resolve app local data dir");
  auto dir = host.sidecar_dir();
  if (!dir) throw std::runtime_error(dir.error());

  process::SpawnOptions command;
  command.program = *dir / kSidecarName;
  std::istringstream words{std::string(argument_text)};
  // Splits at white space with no quoting: "debug config" gives two arguments, and a value
  // containing a space would be torn apart.
  for (std::string word; words >> word;) command.args.push_back(word);
  command.env = {
      {"AGENTRY_EXPERIMENTAL_ICON_DISCOVERY", "true"},
      {"AGENTRY_EXPERIMENTAL_FILEWATCHER", "true"},
      {"AGENTRY_CLIENT", "desktop"},
      {"XDG_STATE_HOME", local_data->string()},
      {"XDG_CONFIG_HOME", env::get("APPDATA").value_or("")},
      {"XDG_DATA_HOME", env::get("LOCALAPPDATA").value_or("")},
  };
  if (auto key = search_api_key()) command.env.emplace_back("ZENTIL_SEARCH_API_KEY", *key);
  return command;
}

std::shared_ptr<process::Child> spawn_sidecar(LifecycleHost& host, std::shared_ptr<LogState> log, const std::string& hostname,
                                              std::uint16_t port, const std::string& password) {
  // This one test decides both the printed line and the authorization; a password of spaces starts
  // the server without it, like an empty one.
  const bool blank = is_blank(password);
  host.out("🔧 spawning sidecar on port " + std::to_string(port) + ", password empty: " +
           (blank ? "true" : "false") + "\n");
  auto command = build_sidecar_command(host, "serve --hostname " + hostname + " --port " + std::to_string(port));
  if (!blank) {
    host.out("⚠️ Setting auth env vars (will cause CORS 401!)\n");
    // Has to stay equal to kAgentServerUser, the name check_server_health sends along with the
    // password.
    command.env.emplace_back("AGENTRY_SERVER_USERNAME", "agentry");
    command.env.emplace_back("AGENTRY_SERVER_PASSWORD", password);
  } else {
    host.out("✅ No auth - public mode\n");
  }
  // The pump: each piece goes to the console exactly as it came and into the log with its tag.
  auto child = process::spawn(command, [&host, log](process::Stream stream, std::string_view piece) {
    std::string text = utf8::from_lossy(piece);
    if (stream == process::Stream::Stderr) {
      host.err(text);
      log->append("[STDERR] " + text);
    } else {
      host.out(text);
      log->append("[STDOUT] " + text);
    }
  });
  if (!child) throw std::runtime_error("Failed to spawn sidecar: " + child.error());
  return std::shared_ptr<process::Child>(std::move(*child));
}

std::string generate_server_password() {
  // 256 bits, as 43 characters of the URL-safe base64 alphabet.
  try {
    // Each character stands for 6 bits, so 43 of them cover 258 bits; 42 would give 252 and fall
    // short.
    return random::token(43, random::kBase64Url);
  } catch (const std::system_error&) {
    // Replaces the system error, so callers see the same exception type as for the other failures
    // here.
    throw std::runtime_error("Failed to generate the agent server password");
  }
}

}  // namespace zentil
