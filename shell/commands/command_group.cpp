/*
 * Routes "plugin:NAME|command" calls to the group registered under NAME and decodes the arguments
 * those groups read. dispatch_granted is the checked way in: it tests the grant, looks up the
 * command's scope and then calls dispatch, which does no access check itself. Groups answer
 * through the reply they are given, and the arg_ helpers return error texts for them to pass on.
 */
#include "command_group.h"

#include "argument_decoding.h"

namespace zentil::commands {
namespace {

std::string arg_error(const PluginCall& call, std::string_view key, const std::string& reason) {
  return "invalid args `" + std::string(key) + "` for command `" + call.command + "`: " + reason;
}

const nlohmann::json* find_member(const nlohmann::json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

}  // namespace

void CommandGroupRegistry::add(std::shared_ptr<CommandGroup> group) {
  // The name is copied before the group is moved away on the next line. Adding a second group with
  // the same name replaces the first.
  std::string name(group->name());
  groups_[name] = std::move(group);
}

CommandGroup* CommandGroupRegistry::find(std::string_view name) const {
  auto it = groups_.find(name);
  return it == groups_.end() ? nullptr : it->second.get();
}

bool CommandGroupRegistry::dispatch(std::string_view full_command, nlohmann::json args, const AccessScope* scope,
                                    std::string window_label, Reply reply) const {
  constexpr std::string_view prefix = "plugin:";
  if (!full_command.starts_with(prefix)) return false;
  auto rest = full_command.substr(prefix.size());
  // For "plugin:store|get", rest is "store|get" and bar is 5, giving group "store" and command
  // "get". Only the first bar splits; later ones stay in the command.
  const auto bar = rest.find('|');
  if (bar == std::string_view::npos) return false;
  CommandGroup* group = find(rest.substr(0, bar));
  if (group == nullptr) return false;
  group->handle(PluginCall{std::string(rest.substr(bar + 1)), std::move(args), scope, std::move(window_label)},
                 std::move(reply));
  return true;
}

void dispatch_granted(const AccessGrant& grant, const CommandGroupRegistry& groups, const AccessRequest& request,
                      nlohmann::json args, Reply reply) {
  AccessRequest checked = request;
  // Makes the check see the very arguments that will be dispatched. The pointer is to the local
  // args, so the check has to come before they are moved out below.
  checked.args = &args;
  if (auto allowed = grant.check(checked); !allowed) return reply.answer(std::unexpected(allowed.error()));
  const GrantEntry* entry = grant.find(request.command);
  const AccessScope* scope = entry != nullptr ? entry->scope : nullptr;
  // The reply is moved into dispatch, so a copy is kept for the not-found error. No call is
  // answered twice through it, since dispatch returns false only when no group was called.
  auto fallback = reply;
  if (!groups.dispatch(request.command, std::move(args), scope, std::string(request.window_label), std::move(reply)))
    fallback.answer(std::unexpected("Command " + std::string(request.command) + " not found"));
}

std::string unknown_plugin_command_text(std::string_view plugin, std::string_view command) {
  return "Command plugin:" + std::string(plugin) + "|" + std::string(command) + " not found";
}

std::expected<std::string, std::string> arg_text(const PluginCall& call, std::string_view key) {
  const auto* m = find_member(call.args, key);
  if (m == nullptr)
    return std::unexpected(arg_error(call, key, "command " + call.command + " missing required key " + std::string(key)));
  if (!m->is_string())
    return std::unexpected(arg_error(call, key, "invalid type: " + describe_json_value(*m) + ", expected a string"));
  return m->get<std::string>();
}

std::expected<std::uint64_t, std::string> arg_u64(const PluginCall& call, std::string_view key) {
  const auto* m = find_member(call.args, key);
  if (m == nullptr)
    return std::unexpected(arg_error(call, key, "command " + call.command + " missing required key " + std::string(key)));
  // Parsed JSON stores 5 as unsigned, but a value built from a C++ int is signed, so non-negative
  // signed integers pass too. -1 and 5.0 are refused.
  if (!m->is_number_unsigned() && !(m->is_number_integer() && m->get<std::int64_t>() >= 0))
    return std::unexpected(arg_error(call, key, "invalid type: " + describe_json_value(*m) + ", expected u64"));
  return m->get<std::uint64_t>();
}

const nlohmann::json& arg_or_null(const nlohmann::json& object, std::string_view key) {
  // Static, so the returned reference stays valid when the key is absent; otherwise it refers into
  // the caller's object.
  static const nlohmann::json null_value;
  const auto* m = find_member(object, key);
  return m == nullptr ? null_value : *m;
}

}  // namespace zentil::commands
