#pragma once

// The page-facing commands of a plain plugin (one that needs no window system): a command group
// registered under the plugin's name answers the page's "plugin:NAME|command" calls.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "access_grant.h"
#include "command_types.h"
#include "framework/plugin_command_list.h"

namespace zentil::commands {

struct PluginCall {
  std::string command;  // the part after "plugin:NAME|"
  nlohmann::json args;
  const AccessScope* scope = nullptr;  // the grant's scope for this command, when it has one
  std::string window_label;
};

class CommandGroup {
 public:
  virtual ~CommandGroup() = default;
  // The plugin's name, NAME in "plugin:NAME|command".
  virtual std::string_view name() const = 0;
  // Answers through `reply` exactly once, now or later, from any thread. Called on a worker
  // thread of the async run time; a handler may block briefly on file work.
  virtual void handle(PluginCall call, Reply reply) = 0;
};

// A command group whose every command answers before returning.
class ImmediateCommandGroup : public CommandGroup {
 public:
  void handle(PluginCall call, Reply reply) final { reply.answer(run(call)); }
  virtual CommandResult run(const PluginCall& call) = 0;
};

// The error for a command that a plugin does not have.
std::string unknown_plugin_command_text(std::string_view plugin, std::string_view command);

// The bodies of one plugin, each bound to its declared command "PLUGIN|command" at compile time
// (`bind<"arch">(…)`): a name with no declaration does not compile. A call names its body by the
// part after "PLUGIN|".
template <framework::FixedName Plugin, typename Body>
class DeclaredBodies {
 public:
  template <framework::FixedName Command>
  void bind(Body body) {
    static_assert(framework::plugin_command_index(Plugin.view(), Command.view()) < framework::plugin_commands.size(),
                  "no plugin command has this name");
    bodies_.insert_or_assign(std::string(Command.view()), std::move(body));
  }
  const Body* find(std::string_view command) const {
    auto it = bodies_.find(command);
    return it == bodies_.end() ? nullptr : &it->second;
  }

 private:
  std::map<std::string, Body, std::less<>> bodies_;
};

// A command group whose every command answers at once, with its bodies bound in the constructor.
template <framework::FixedName Plugin>
class DeclaredCommandGroup : public ImmediateCommandGroup {
 public:
  using Body = std::function<CommandResult(const PluginCall&)>;

  DeclaredCommandGroup() = default;
  DeclaredCommandGroup(const DeclaredCommandGroup&) = delete;  // bodies may hold `this`
  DeclaredCommandGroup& operator=(const DeclaredCommandGroup&) = delete;

  std::string_view name() const final { return Plugin.view(); }
  CommandResult run(const PluginCall& call) final {
    const Body* body = bodies_.find(call.command);
    if (body == nullptr) return std::unexpected(unknown_plugin_command_text(name(), call.command));
    return (*body)(call);
  }

 protected:
  template <framework::FixedName Command>
  void bind(Body body) {
    bodies_.template bind<Command>(std::move(body));
  }

 private:
  DeclaredBodies<Plugin, Body> bodies_;
};

// The same for a group whose commands may answer later, from any thread.
template <framework::FixedName Plugin>
class DeclaredDeferredCommandGroup : public CommandGroup {
 public:
  using Body = std::function<void(PluginCall, Reply)>;

  DeclaredDeferredCommandGroup() = default;
  DeclaredDeferredCommandGroup(const DeclaredDeferredCommandGroup&) = delete;  // bodies may hold `this`
  DeclaredDeferredCommandGroup& operator=(const DeclaredDeferredCommandGroup&) = delete;

  std::string_view name() const final { return Plugin.view(); }
  void handle(PluginCall call, Reply reply) final {
    const Body* body = bodies_.find(call.command);
    if (body == nullptr) return reply.answer(std::unexpected(unknown_plugin_command_text(name(), call.command)));
    (*body)(std::move(call), std::move(reply));
  }

 protected:
  template <framework::FixedName Command>
  void bind(Body body) {
    bodies_.template bind<Command>(std::move(body));
  }

 private:
  DeclaredBodies<Plugin, Body> bodies_;
};

// Answers every command with "not supported on this platform" (granted plugins no page
// feature uses here: tray, image, menu outside the application menu).
class UnsupportedCommandGroup : public ImmediateCommandGroup {
 public:
  explicit UnsupportedCommandGroup(std::string name) : name_(std::move(name)) {}
  std::string_view name() const override { return name_; }
  CommandResult run(const PluginCall&) override { return std::unexpected(std::string("not supported on this platform")); }

 private:
  std::string name_;
};

class CommandGroupRegistry {
 public:
  void add(std::shared_ptr<CommandGroup> group);
  CommandGroup* find(std::string_view name) const;

  // Routes a full "plugin:NAME|command" call that the access grant has allowed. False when no
  // group of that name is registered (the request is then not answered).
  bool dispatch(std::string_view full_command, nlohmann::json args, const AccessScope* scope,
                std::string window_label, Reply reply) const;

 private:
  std::map<std::string, std::shared_ptr<CommandGroup>, std::less<>> groups_;
};

// Checks a "plugin:NAME|command" call against the grant, then hands it to its plugin with the
// command's scope. Refusals, and names no plugin here answers, are answered with their error
// text; the call is always answered.
void dispatch_granted(const AccessGrant& grant, const CommandGroupRegistry& groups, const AccessRequest& request,
                      nlohmann::json args, Reply reply);

// Arguments of plugin commands, with error texts in the dispatcher's form.
std::expected<std::string, std::string> arg_text(const PluginCall& call, std::string_view key);
std::expected<std::uint64_t, std::string> arg_u64(const PluginCall& call, std::string_view key);
// Member of an object argument, or null when absent.
const nlohmann::json& arg_or_null(const nlohmann::json& object, std::string_view key);

}  // namespace zentil::commands
