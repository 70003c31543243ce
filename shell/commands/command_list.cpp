#include "command_list.h"

#include <cctype>

namespace zentil::commands {

namespace records {

NamedType ServerReadyData::describe() {
  return {"ServerReadyData", "", "zentil_lib",
          {{"url", TypeOf<Text>::get()}, {"password", TypeOf<MaybeText>::get()}}};
}

NamedType PythonStatus::describe() {
  return {"PythonStatus",
          " Python environment status",
          "zentil_lib::python",
          {{"installed", TypeOf<bool>::get()},
           {"python_path", TypeOf<MaybeText>::get()},
           {"version", TypeOf<MaybeText>::get()},
           {"uv_available", TypeOf<bool>::get()}}};
}

NamedType PlatformStatus::describe() {
  return {"PlatformStatus",
          "",
          "zentil_lib::im",
          {{"connected", TypeOf<bool>::get()},
           {"started_at", TypeOf<MaybeText>::get()},
           {"last_error", TypeOf<MaybeText>::get()}}};
}

NamedType IMGatewayStatus::describe() {
  NamedType t{"IMGatewayStatus", "", "zentil_lib::im", {}};
  for (const char* p : {"dingtalk", "feishu", "telegram", "discord", "nim", "weixin"})
    t.fields.push_back({p, TypeOf<PlatformStatus>::get()});
  return t;
}

}  // namespace records

const std::vector<CommandEntry>& command_list() {
  static const std::vector<CommandEntry> list =
      std::apply([](const auto&... c) { return std::vector<CommandEntry>{entry_of(c)...}; }, native_commands);
  return list;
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
