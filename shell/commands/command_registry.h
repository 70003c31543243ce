#pragma once

// The typed command registry: the command list's descriptions, the bodies bound to its names,
// and the dispatcher (`invoke_handler`) that runs them.

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "command_host.h"
#include "command_list.h"
#include "command_metadata.h"
#include "command_types.h"

namespace zentil::commands {

// The decoded arguments of one call, as a body sees them. Keys are the page's camelCase keys.
class CommandCall {
 public:
  using Value = std::variant<std::string, std::optional<std::string>, std::vector<std::string>>;

  CommandCall(const CommandEntry& entry, CommandHost& host, ServerState* state,
              std::vector<Value> values)
      : entry_(&entry), host_(&host), state_(state), values_(std::move(values)) {}

  const std::string& text(std::string_view key) const;
  const std::optional<std::string>& optional_text(std::string_view key) const;
  const std::vector<std::string>& texts(std::string_view key) const;

  // The application handle.
  CommandHost& app() const { return *host_; }
  // Only for commands that take the state; the dispatcher has checked it is managed.
  ServerState& state() const;
  const std::string& name() const { return entry_->name; }

 private:
  const Value& value(std::string_view key) const;

  const CommandEntry* entry_;
  CommandHost* host_;
  ServerState* state_;
  std::vector<Value> values_;
};

using CommandBody = std::function<CommandResult(const CommandCall&)>;
// A body that answers later, from any thread (e.g. once the agent server is ready). It must copy
// what it needs from the call before returning.
using DeferredBody = std::function<void(const CommandCall&, Reply)>;

// Helpers for bodies whose natural result is not JSON.
inline CommandResult unit_result(const std::expected<void, std::string>& r) {
  if (!r) return std::unexpected(r.error());
  return Json(nullptr);
}

class CommandRegistry {
 public:
  CommandRegistry();

  const std::vector<CommandDescription>& descriptions() const { return descriptions_; }
  const TypeCollection& types() const { return types_; }

  // Binds a body to a command of the list. Bind every body before the first request.
  // Fails for a name that is not in the list.
  std::expected<void, std::string> bind(std::string_view name, CommandBody body);
  std::expected<void, std::string> bind_deferred(std::string_view name, DeferredBody body);
  bool is_bound(std::string_view name) const;

  // The dispatcher. True: the request was taken and is (or will be) answered; its answer
  // channel has moved out of `request`. False: no command has that name and the request is
  // untouched, so the framework rejects it with command_not_found_text().
  bool invoke_handler(CommandRequest& request, CommandHost& host) const;

  // Index of the command with exactly this name.
  std::optional<std::size_t> find(std::string_view name) const;

 private:
  static constexpr std::size_t kMaxNameLength = 32;

  TypeCollection types_;
  std::vector<CommandDescription> descriptions_;
  std::vector<DeferredBody> bodies_;
  // Command indexes grouped by name length, so a lookup compares only names of equal length.
  std::array<std::vector<std::size_t>, kMaxNameLength + 1> by_length_;
};

// The error a command answers while no body is bound to it.
std::string not_available_text(std::string_view command);

}  // namespace zentil::commands
