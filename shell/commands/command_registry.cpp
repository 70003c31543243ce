#include "command_registry.h"

#include <cstdlib>
#include <cstring>

#include "argument_decoding.h"

namespace zentil::commands {
namespace {

std::expected<CommandCall::Value, std::string> take_argument(const CommandEntry& entry,
                                                             const ArgumentEntry& arg,
                                                             const Payload& payload) {
  const std::string key = to_camel_case(arg.name);
  switch (arg.type.kind) {
    case TypeRef::Kind::Nullable: {
      auto v = take_optional_text(entry.name, key, payload);
      if (!v) return std::unexpected(v.error());
      return CommandCall::Value(std::move(*v));
    }
    case TypeRef::Kind::List: {
      auto v = take_texts(entry.name, key, payload);
      if (!v) return std::unexpected(v.error());
      return CommandCall::Value(std::move(*v));
    }
    default: {
      auto v = take_text(entry.name, key, payload);
      if (!v) return std::unexpected(v.error());
      return CommandCall::Value(std::move(*v));
    }
  }
}

// Extracts the arguments in row order (state first, then payload keys) and runs the body, which
// answers now or later.
void run(const CommandEntry& entry, const DeferredBody& body, CommandHost& host, const Payload& payload,
         Reply answer) {
  ServerState* state = nullptr;
  if (entry.takes_state) {
    state = host.server_state();
    if (state == nullptr) return answer.answer(std::unexpected(state_not_managed_text(entry.name)));
  }
  std::vector<CommandCall::Value> values;
  for (const auto& arg : entry.arguments) {
    auto v = take_argument(entry, arg, payload);
    if (!v) return answer.answer(std::unexpected(v.error()));
    values.push_back(std::move(*v));
  }
  if (!body) return answer.answer(std::unexpected(not_available_text(entry.name)));
  body(CommandCall(entry, host, state, std::move(values)), std::move(answer));
}

}  // namespace

std::string not_available_text(std::string_view command) {
  return "Command " + std::string(command) + " is not available yet";
}

const CommandCall::Value& CommandCall::value(std::string_view key) const {
  for (std::size_t i = 0; i < entry_->arguments.size(); ++i)
    if (to_camel_case(entry_->arguments[i].name) == key) return values_[i];
  // Asking for an argument the command does not declare is a fault of the binding code.
  std::abort();
}

const std::string& CommandCall::text(std::string_view key) const {
  return std::get<std::string>(value(key));
}

const std::optional<std::string>& CommandCall::optional_text(std::string_view key) const {
  return std::get<std::optional<std::string>>(value(key));
}

const std::vector<std::string>& CommandCall::texts(std::string_view key) const {
  return std::get<std::vector<std::string>>(value(key));
}

ServerState& CommandCall::state() const {
  if (state_ == nullptr) std::abort();
  return *state_;
}

CommandRegistry::CommandRegistry() {
  descriptions_ = collect_command_metadata(types_);
  const auto& list = command_list();
  bodies_.resize(list.size());
  for (std::size_t i = 0; i < list.size(); ++i) {
    const auto length = list[i].name.size();
    if (length > kMaxNameLength) std::abort();
    by_length_[length].push_back(i);
  }
}

std::optional<std::size_t> CommandRegistry::find(std::string_view name) const {
  if (name.size() > kMaxNameLength) return std::nullopt;
  const auto& list = command_list();
  for (std::size_t i : by_length_[name.size()])
    if (std::memcmp(list[i].name.data(), name.data(), name.size()) == 0) return i;
  return std::nullopt;
}

std::expected<void, std::string> CommandRegistry::bind(std::string_view name, CommandBody body) {
  if (!body) return bind_deferred(name, {});
  return bind_deferred(name, [body = std::move(body)](const CommandCall& call, Reply answer) {
    answer.answer(body(call));
  });
}

std::expected<void, std::string> CommandRegistry::bind_deferred(std::string_view name, DeferredBody body) {
  auto index = find(name);
  if (!index) return std::unexpected("no command named " + std::string(name));
  bodies_[*index] = std::move(body);
  return {};
}

bool CommandRegistry::is_bound(std::string_view name) const {
  auto index = find(name);
  return index && static_cast<bool>(bodies_[*index]);
}

bool CommandRegistry::invoke_handler(CommandRequest& request, CommandHost& host) const {
  auto index = find(request.name);
  if (!index) return false;
  const CommandEntry& entry = command_list()[*index];
  const DeferredBody& body = bodies_[*index];
  if (!entry.async) {
    run(entry, body, host, request.payload, std::move(request.reply));
    return true;
  }
  host.spawn([&entry, body, &host, payload = std::move(request.payload), answer = std::move(request.reply)]() {
    run(entry, body, host, payload, answer);
  });
  return true;
}

}  // namespace zentil::commands
