#include "command_list.h"

#include <cctype>

namespace zentil::commands {
namespace {

using T = TypeRef;

CommandEntry sync_cmd(std::string name, bool handle, T result, std::vector<ArgumentEntry> args = {},
                     std::string doc = {}) {
  return CommandEntry{std::move(name), false, handle, false, std::move(doc), std::move(args),
                     std::move(result), true};
}

CommandEntry async_cmd(std::string name, bool handle, bool state, T result,
                      std::vector<ArgumentEntry> args = {}, std::string doc = {}) {
  return CommandEntry{std::move(name), true, handle, state, std::move(doc), std::move(args),
                     std::move(result), true};
}

std::vector<CommandEntry> build_list() {
  const T text = T::text();
  const T unit = T::unit();
  const ArgumentEntry platform{"platform", text};
  std::vector<CommandEntry> list;
  CommandEntry kill = sync_cmd("kill_sidecar", true, unit);
  kill.fallible = false;
  list.push_back(std::move(kill));
  list.push_back(sync_cmd("install_cli", true, text));
  list.push_back(async_cmd("ensure_server_ready", false, true, T::named("ServerReadyData")));
  list.push_back(sync_cmd("get_default_server_url", true, T::nullable(text)));
  list.push_back(async_cmd("set_default_server_url", true, false, unit, {{"url", T::nullable(text)}}));
  list.push_back(sync_cmd("update_provider_auth", false, unit, {{"provider_id", text}, {"api_key", text}}));
  list.push_back(sync_cmd("setup_zentil_provider", false, text, {{"api_key", text}, {"base_url", text}}));
  list.push_back(sync_cmd("clear_zentil_auth", false, unit));
  list.push_back(async_cmd("parse_markdown_command", false, false, text, {{"markdown", text}}));
  list.push_back(async_cmd("check_python_status", true, false, T::named("PythonStatus"), {},
                           " Check Python environment status"));
  list.push_back(async_cmd("setup_python_env", true, false, T::named("PythonStatus"), {},
                           " Setup Python environment (install Python + create venv + install base packages)"));
  list.push_back(async_cmd("install_python_packages", true, false, text, {{"packages", T::list(text)}},
                           " Install additional Python packages"));
  list.push_back(sync_cmd("get_python_path", false, text, {},
                          " Get the path to the Python binary in the managed environment"));
  list.push_back(async_cmd("cancel_python_setup", true, false, unit, {},
                           " Cancel Python installation and clean up partial installation"));
  list.push_back(async_cmd("start_im_gateway", true, true, unit, {platform}));
  list.push_back(async_cmd("stop_im_gateway", true, true, unit, {platform}));
  list.push_back(async_cmd("stop_all_im_gateways", true, true, unit));
  list.push_back(async_cmd("unbind_im_gateway", true, true, unit, {platform}));
  list.push_back(async_cmd("get_im_status", true, true, T::named("IMGatewayStatus")));
  list.push_back(async_cmd("get_im_config", true, true, text));
  list.push_back(async_cmd("set_im_config", true, true, unit, {{"config", text}}));
  list.push_back(async_cmd("test_im_gateway", true, true, text, {platform}));
  list.push_back(async_cmd("get_weixin_login_status", true, true, text));
  list.push_back(sync_cmd("copy_demo_workspace", true, text, {},
                          " Copy bundled demo workspace to user's Documents directory.\n"
                          " Returns the absolute path of the created demo folder.\n"
                          " Idempotent: skips if the folder already exists."));
  list.push_back(sync_cmd("check_demo_exists", false, T::nullable(text), {},
                          " Check if the demo workspace already exists in Documents.\n"
                          " Returns the path if it exists, None otherwise."));
  list.push_back(sync_cmd("preinstall_skills", true, T::u32(), {},
                          " Preinstall official skills from bundled tar.gz archive.\n"
                          " Extracts complete skill folders (SKILL.enc + scripts/ + references/) to config/skill/ directory.\n"
                          " Falls back to JSON-only installation if tar.gz is not available.\n"
                          " Always overwrites existing skills to ensure latest version with scripts."));
  return list;
}

}  // namespace

const std::vector<CommandEntry>& command_list() {
  static const std::vector<CommandEntry> list = build_list();
  return list;
}

std::optional<NamedType> named_type_definition(std::string_view name) {
  const T text = T::text();
  const T maybe_text = T::nullable(text);
  if (name == "ServerReadyData")
    return NamedType{"ServerReadyData", "", "zentil_lib", {{"url", text}, {"password", maybe_text}}};
  if (name == "PythonStatus")
    return NamedType{"PythonStatus",
                     " Python environment status",
                     "zentil_lib::python",
                     {{"installed", T::boolean()},
                      {"python_path", maybe_text},
                      {"version", maybe_text},
                      {"uv_available", T::boolean()}}};
  if (name == "PlatformStatus")
    return NamedType{"PlatformStatus",
                     "",
                     "zentil_lib::im",
                     {{"connected", T::boolean()}, {"started_at", maybe_text}, {"last_error", maybe_text}}};
  if (name == "IMGatewayStatus") {
    NamedType t{"IMGatewayStatus", "", "zentil_lib::im", {}};
    for (const char* p : {"dingtalk", "feishu", "telegram", "discord", "nim", "weixin"})
      t.fields.push_back({p, T::named("PlatformStatus")});
    return t;
  }
  return std::nullopt;
}

std::string to_camel_case(std::string_view snake) {
  std::string out;
  bool upper = false;
  for (char c : snake) {
    if (c == '_') {
      upper = true;
      continue;
    }
    out += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
    upper = false;
  }
  return out;
}

}  // namespace zentil::commands
