/*
 * Finds the command a request names, then runs its runner, which decodes the payload, calls the
 * body and answers. The constructor gives each declaration a placeholder runner, and bind replaces
 * it through set_runner. One index, the position in native_commands, addresses the command list,
 * the runners and the bound flags alike, so they must all keep table order. Synchronous commands
 * run before invoke_handler returns; the others go through the host's spawn.
 */
#include "command_registry.h"

#include <cstdlib>
#include <cstring>

#include "argument_decoding.h"

namespace zentil::commands {
namespace {

// Checks the state, then runs the command's runner (arguments, then body), which answers now or
// later.
void run(const CommandEntry& entry, const std::function<void(const CommandCall&, const Payload&, Reply)>& runner,
         CommandHost& host, const Payload& payload, Reply answer) {
  ServerState* state = nullptr;
  if (entry.takes_state) {
    state = host.server_state();
    // The runner is not reached without a state, so a body that takes it can rely on call.state(),
    // and this refusal comes before any argument error.
    if (state == nullptr) return answer.answer(std::unexpected(state_not_managed_text(entry.name)));
  }
  runner(CommandCall(entry.name, host, state), payload, std::move(answer));
}

template <typename T>
bool take_into(std::expected<T, std::string> taken, T& out, std::string& error) {
  if (!taken) {
    error = std::move(taken.error());
    return false;
  }
  out = std::move(*taken);
  return true;
}

}  // namespace

std::string not_available_text(std::string_view command) {
  return "Command " + std::string(command) + " is not available yet";
}

namespace detail {

bool take_argument(std::string& out, std::string_view command, std::string_view key, const Payload& p,
                   std::string& error) {
  return take_into(take_text(command, key, p), out, error);
}

bool take_argument(std::optional<std::string>& out, std::string_view command, std::string_view key,
                   const Payload& p, std::string& error) {
  return take_into(take_optional_text(command, key, p), out, error);
}

bool take_argument(std::vector<std::string>& out, std::string_view command, std::string_view key,
                   const Payload& p, std::string& error) {
  return take_into(take_texts(command, key, p), out, error);
}

}  // namespace detail

ServerState& CommandCall::state() const {
  // Reached when a body asks for the state though its declaration does not take it, since run then
  // passes null.
  if (state_ == nullptr) std::abort();
  return *state_;
}

CommandRegistry::CommandRegistry() {
  descriptions_ = collect_command_metadata(types_);
  const auto& list = command_list();
  for (std::size_t i = 0; i < list.size(); ++i) {
    const auto length = list[i].name.size();
    if (length > kMaxNameLength) std::abort();
    by_length_[length].push_back(i);
  }
  // Until a body is bound, a call is checked and then told the command is not there yet.
  std::apply(
      [this](const auto&... command) {
        (runners_.push_back(runner(command, [](const CommandCall& call, Reply answer, const auto&...) {
           answer.answer(std::unexpected(not_available_text(call.name())));
         })),
         ...);
      },
      native_commands);
  bound_.assign(runners_.size(), false);
}

std::optional<std::size_t> CommandRegistry::find(std::string_view name) const {
  // Checked before indexing, as by_length_ has slots for 0 to 32 only. A call to install_cli, 11
  // characters, is compared only with the names in slot 11.
  if (name.size() > kMaxNameLength) return std::nullopt;
  const auto& list = command_list();
  for (std::size_t i : by_length_[name.size()])
    if (std::memcmp(list[i].name.data(), name.data(), name.size()) == 0) return i;
  return std::nullopt;
}

void CommandRegistry::set_runner(std::size_t index, Runner runner) {
  runners_[index] = std::move(runner);
  bound_[index] = true;
}

bool CommandRegistry::is_bound(std::string_view name) const {
  auto index = find(name);
  return index && bound_[*index];
}

bool CommandRegistry::invoke_handler(CommandRequest& request, CommandHost& host) const {
  auto index = find(request.name);
  if (!index) return false;
  const CommandEntry& entry = command_list()[*index];
  const Runner& runner = runners_[*index];
  if (!entry.async) {
    run(entry, runner, host, request.payload, std::move(request.reply));
    return true;
  }
  // The task holds references to this runner and the host, so both must outlive it, and rebinding
  // the command meanwhile would replace a function in use. The state is looked up when the task
  // runs, not when the request arrives.
  host.spawn([&entry, runner, &host, payload = std::move(request.payload), answer = std::move(request.reply)]() {
    run(entry, runner, host, payload, answer);
  });
  return true;
}

}  // namespace zentil::commands
