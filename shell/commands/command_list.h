#pragma once

// The one declaration of each native command: its name, where it runs, what it takes, its
// arguments with their C++ types, its result type and its description. The dispatcher's
// argument decoding, the command descriptions and the page's generated bindings are all made
// from `native_commands`, and a body is bound to its declaration at compile time
// (`CommandRegistry::bind<"name">`), with parameters of the declared argument types.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "agent_lifecycle/server_ready_data.h"
#include "framework/fixed_name.h"
#include "im/im_status.h"
#include "python/python_status.h"
#include "type_description.h"
#include "zentil/common/record.h"

namespace zentil::commands {

using framework::FixedName;

// The result `null`.
struct Unit {};

// A record a command answers with (ServerReadyData, python::PythonStatus, im::IMGatewayStatus)
// is declared once, beside the subsystem that fills it (zentil/common/record.h): its JSON form
// and the page's type both come from that declaration.

enum class Run {
  Sync,   // on the calling (main) thread
  Async,  // on the async run time
};

struct Takes {
  bool handle = false;  // the application handle
  bool state = false;   // the managed ServerState; refused while none is registered
};

template <typename Result, typename... Args>
struct Command {
  using result_type = Result;
  std::string_view name;
  Run run = Run::Sync;
  Takes takes;
  // Payload argument names, snake_case, in order; the page sends them in camelCase.
  std::array<std::string_view, sizeof...(Args)> arguments{};
  std::string_view doc;
  bool fallible = true;  // false: the result is a plain value that cannot fail
};

// Argument types a declaration may use: text, nullable text, list of texts.
using Text = std::string;
using MaybeText = std::optional<std::string>;
using Texts = std::vector<std::string>;

inline constexpr Takes kHandle{.handle = true};
inline constexpr Takes kState{.state = true};
inline constexpr Takes kHandleAndState{.handle = true, .state = true};

// clang-format off
inline constexpr auto native_commands = std::tuple{
    Command<Unit>{.name = "kill_sidecar", .takes = kHandle, .fallible = false},
    Command<Text>{.name = "install_cli", .takes = kHandle},
    Command<ServerReadyData>{.name = "ensure_server_ready", .run = Run::Async, .takes = kState},
    Command<MaybeText>{.name = "get_default_server_url", .takes = kHandle},
    Command<Unit, MaybeText>{.name = "set_default_server_url", .run = Run::Async, .takes = kHandle,
                             .arguments = {"url"}},
    Command<Unit, Text, Text>{.name = "update_provider_auth", .arguments = {"provider_id", "api_key"}},
    Command<Text, Text, Text>{.name = "setup_zentil_provider", .arguments = {"api_key", "base_url"}},
    Command<Unit>{.name = "clear_zentil_auth"},
    Command<Text, Text>{.name = "parse_markdown_command", .run = Run::Async, .arguments = {"markdown"}},
    Command<python::PythonStatus>{.name = "check_python_status", .run = Run::Async, .takes = kHandle,
                                  .doc = " Check Python environment status"},
    Command<python::PythonStatus>{
        .name = "setup_python_env", .run = Run::Async, .takes = kHandle,
        .doc = " Setup Python environment (install Python + create venv + install base packages)"},
    Command<Text, Texts>{.name = "install_python_packages", .run = Run::Async, .takes = kHandle,
                         .arguments = {"packages"}, .doc = " Install additional Python packages"},
    Command<Text>{.name = "get_python_path",
                  .doc = " Get the path to the Python binary in the managed environment"},
    Command<Unit>{.name = "cancel_python_setup", .run = Run::Async, .takes = kHandle,
                  .doc = " Cancel Python installation and clean up partial installation"},
    Command<Unit, Text>{.name = "start_im_gateway", .run = Run::Async, .takes = kHandleAndState,
                        .arguments = {"platform"}},
    Command<Unit, Text>{.name = "stop_im_gateway", .run = Run::Async, .takes = kHandleAndState,
                        .arguments = {"platform"}},
    Command<Unit>{.name = "stop_all_im_gateways", .run = Run::Async, .takes = kHandleAndState},
    Command<Unit, Text>{.name = "unbind_im_gateway", .run = Run::Async, .takes = kHandleAndState,
                        .arguments = {"platform"}},
    Command<im::IMGatewayStatus>{.name = "get_im_status", .run = Run::Async, .takes = kHandleAndState},
    Command<Text>{.name = "get_im_config", .run = Run::Async, .takes = kHandleAndState},
    Command<Unit, Text>{.name = "set_im_config", .run = Run::Async, .takes = kHandleAndState,
                        .arguments = {"config"}},
    Command<Text, Text>{.name = "test_im_gateway", .run = Run::Async, .takes = kHandleAndState,
                        .arguments = {"platform"}},
    Command<Text>{.name = "get_weixin_login_status", .run = Run::Async, .takes = kHandleAndState},
    Command<Text>{.name = "copy_demo_workspace", .takes = kHandle,
                  .doc = " Copy bundled demo workspace to user's Documents directory.\n"
                         " Returns the absolute path of the created demo folder.\n"
                         " Idempotent: skips if the folder already exists."},
    Command<MaybeText>{.name = "check_demo_exists",
                       .doc = " Check if the demo workspace already exists in Documents.\n"
                              " Returns the path if it exists, None otherwise."},
    Command<std::uint32_t>{
        .name = "preinstall_skills", .takes = kHandle,
        .doc = " Preinstall official skills from bundled tar.gz archive.\n"
               " Extracts complete skill folders (SKILL.enc + scripts/ + references/) to config/skill/ directory.\n"
               " Falls back to JSON-only installation if tar.gz is not available.\n"
               " Always overwrites existing skills to ensure latest version with scripts."},
};
// clang-format on

inline constexpr std::size_t native_command_count = std::tuple_size_v<decltype(native_commands)>;

// The position of the command named `Name`, or native_command_count when none has that name.
template <FixedName Name>
consteval std::size_t native_command_index() {
  constexpr auto names = std::apply(
      [](const auto&... c) { return std::array<std::string_view, sizeof...(c)>{c.name...}; }, native_commands);
  for (std::size_t i = 0; i < names.size(); ++i)
    if (names[i] == Name.view()) return i;
  return names.size();
}

// How a C++ type of a declaration is described to the page.
template <typename T>
struct TypeOf;
template <>
struct TypeOf<std::string> {
  static TypeRef get() { return TypeRef::text(); }
};
template <>
struct TypeOf<bool> {
  static TypeRef get() { return TypeRef::boolean(); }
};
template <>
struct TypeOf<std::uint32_t> {
  static TypeRef get() { return TypeRef::u32(); }
};
template <>
struct TypeOf<Unit> {
  static TypeRef get() { return TypeRef::unit(); }
};
template <typename T>
struct TypeOf<std::optional<T>> {
  static TypeRef get() { return TypeRef::nullable(TypeOf<T>::get()); }
};
template <typename T>
struct TypeOf<std::vector<T>> {
  static TypeRef get() { return TypeRef::list(TypeOf<T>::get()); }
};
template <record::Record T>
struct TypeOf<T> {
  static NamedType describe() {
    NamedType t{std::string(T::record_name), std::string(record::doc_of<T>()), {}};
    record::for_each_field<T>([&](const auto& f) {
      using Value = typename std::remove_cvref_t<decltype(f)>::value_type;
      auto type = TypeOf<Value>::get();
      const bool may_omit = record::from_page<T>() && type.kind == TypeRef::Kind::Nullable;
      t.fields.push_back({std::string(f.name), std::move(type), may_omit});
    });
    return t;
  }
  static TypeRef get() { return TypeRef::named(std::string(T::record_name), &describe); }
};
// An enumeration named by record::Choices: its own named type, a choice of names.
template <record::Choice E>
struct TypeOf<E> {
  static TypeRef get() { return TypeRef::named(std::string(record::Choices<E>::type_name), nullptr); }
};

// A declaration in the run-time form the dispatcher and the descriptions read.
struct ArgumentEntry {
  std::string name;  // declared snake_case name
  TypeRef type;
};

struct CommandEntry {
  std::string name;
  bool async = false;
  bool takes_handle = false;
  bool takes_state = false;
  std::string doc;
  std::vector<ArgumentEntry> arguments;
  TypeRef result;
  bool fallible = true;
};

template <typename Result, typename... Args>
CommandEntry entry_of(const Command<Result, Args...>& c) {
  CommandEntry e{std::string(c.name), c.run == Run::Async, c.takes.handle, c.takes.state, std::string(c.doc),
                 {}, TypeOf<Result>::get(), c.fallible};
  [[maybe_unused]] std::size_t i = 0;
  ((e.arguments.push_back({std::string(c.arguments[i++]), TypeOf<Args>::get()})), ...);
  return e;
}

// Every declaration, in table order.
const std::vector<CommandEntry>& command_list();

// provider_id -> providerId
std::string to_camel_case(std::string_view snake);

}  // namespace zentil::commands
