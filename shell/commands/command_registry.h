#pragma once

// The typed command registry: the declarations' descriptions, the bodies bound to them, and the
// dispatcher (`invoke_handler`) that decodes a call's declared arguments and runs its body.

#include <array>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "command_host.h"
#include "command_list.h"
#include "command_metadata.h"
#include "command_types.h"
#include "zentil/common/record.h"

namespace zentil::commands {

// What a body gets besides its arguments: the application handle, the managed state.
class CommandCall {
 public:
  CommandCall(std::string_view name, CommandHost& host, ServerState* state)
      : name_(name), host_(&host), state_(state) {}

  // The application handle.
  CommandHost& app() const { return *host_; }
  // Only for commands that take the state; the dispatcher has checked it is managed.
  ServerState& state() const;
  std::string_view name() const { return name_; }

 private:
  std::string_view name_;
  CommandHost* host_;
  ServerState* state_;
};

// Helpers for bodies whose natural result is not JSON.
inline CommandResult unit_result(const std::expected<void, std::string>& r) {
  if (!r) return std::unexpected(r.error());
  return Json(nullptr);
}

namespace detail {

// A body's answer as the page receives it. Every command's result is serialised here, once: a
// command declared with a record answers that record (or its error), never JSON made by hand.
template <typename Result, typename Value>
CommandResult to_page(Value&& value) {
  using V = std::remove_cvref_t<Value>;
  if constexpr (std::is_same_v<V, std::expected<Result, std::string>>) {
    if (!value) return std::unexpected(std::forward<Value>(value).error());
    return to_page<Result>(*std::forward<Value>(value));
  } else if constexpr (std::is_same_v<V, Result>) {
    if constexpr (std::is_same_v<Result, Unit>)
      return Json(nullptr);
    else
      return record::to_json<Json>(value);
  } else {
    static_assert(!record::Record<Result>, "a command declared with a record answers that record");
    return CommandResult(std::forward<Value>(value));
  }
}

}  // namespace detail

// What a deferred body answers through, once, from any thread: its declared result or the error.
template <typename Result>
class Answer {
 public:
  explicit Answer(Reply reply) : reply_(std::move(reply)) {}
  template <typename Value>
  void answer(Value&& value) const {
    reply_.answer(detail::to_page<Result>(std::forward<Value>(value)));
  }

 private:
  Reply reply_;
};

namespace detail {

bool take_argument(std::string& out, std::string_view command, std::string_view key, const Payload& p,
                   std::string& error);
bool take_argument(std::optional<std::string>& out, std::string_view command, std::string_view key,
                   const Payload& p, std::string& error);
bool take_argument(std::vector<std::string>& out, std::string_view command, std::string_view key,
                   const Payload& p, std::string& error);

// The declared arguments out of the payload, in order; the first refusal is the error.
template <typename Result, typename... Args>
std::expected<std::tuple<Args...>, std::string> decode(const Command<Result, Args...>& c, const Payload& p) {
  std::tuple<Args...> values;
  std::string error;
  const bool ok = std::apply(
      [&](Args&... v) {
        [[maybe_unused]] std::size_t i = 0;
        return (take_argument(v, c.name, to_camel_case(c.arguments[i++]), p, error) && ...);
      },
      values);
  if (!ok) return std::unexpected(std::move(error));
  return values;
}

}  // namespace detail

class CommandRegistry {
 public:
  CommandRegistry();

  const std::vector<CommandDescription>& descriptions() const { return descriptions_; }
  const TypeCollection& types() const { return types_; }

  // Binds the body of the command named `Name`: `body(call, args...)` returns its answer, with
  // one parameter per declared argument, of the declared type. The answer is the declared result
  // (`std::expected<Result, std::string>`, or `Result` alone), which the registry serialises;
  // commands with a plain result may still answer a CommandResult. Bind every body before the
  // first request.
  template <FixedName Name, typename Body>
  void bind(Body body) {
    constexpr std::size_t index = native_command_index<Name>();
    static_assert(index < native_command_count, "no native command has this name");
    using Result = result_of<index>;
    set_runner(index, runner(std::get<index>(native_commands), [body = std::move(body)](
                                                                  const CommandCall& call, Reply answer,
                                                                  const auto&... args) {
      static_assert(std::is_invocable_v<const Body&, const CommandCall&, decltype(args)...>,
                    "the body's parameters must be the declared argument types");
      answer.answer(detail::to_page<Result>(body(call, args...)));
    }));
  }

  // The same for a body that answers later, from any thread (e.g. once the agent server is
  // ready): `body(call, args..., answer)` with an Answer<Result>. It must copy what it needs
  // before returning.
  template <FixedName Name, typename Body>
  void bind_deferred(Body body) {
    constexpr std::size_t index = native_command_index<Name>();
    static_assert(index < native_command_count, "no native command has this name");
    using Result = result_of<index>;
    set_runner(index, runner(std::get<index>(native_commands), [body = std::move(body)](
                                                                  const CommandCall& call, Reply answer,
                                                                  const auto&... args) {
      static_assert(std::is_invocable_v<const Body&, const CommandCall&, decltype(args)..., Answer<Result>>,
                    "the body's parameters must be the declared argument types, then the Answer");
      body(call, args..., Answer<Result>(std::move(answer)));
    }));
  }

  bool is_bound(std::string_view name) const;

  // The dispatcher. True: the request was taken and is (or will be) answered; its answer
  // channel has moved out of `request`. False: no command has that name and the request is
  // untouched, so the framework rejects it with command_not_found_text().
  bool invoke_handler(CommandRequest& request, CommandHost& host) const;

  // Index of the command with exactly this name.
  std::optional<std::size_t> find(std::string_view name) const;

 private:
  static constexpr std::size_t kMaxNameLength = 32;
  template <std::size_t Index>
  using result_of = typename std::tuple_element_t<Index, decltype(native_commands)>::result_type;

  TypeCollection types_;
  std::vector<CommandDescription> descriptions_;
  // Decodes a call's arguments, then runs the body (or says it is not bound).
  using Runner = std::function<void(const CommandCall&, const Payload&, Reply)>;

  template <typename Result, typename... Args, typename Then>
  static Runner runner(const Command<Result, Args...>& command, Then then) {
    return [&command, then = std::move(then)](const CommandCall& call, const Payload& payload, Reply answer) {
      auto values = detail::decode(command, payload);
      if (!values) return answer.answer(std::unexpected(std::move(values.error())));
      std::apply([&](const Args&... args) { then(call, std::move(answer), args...); }, *values);
    };
  }
  void set_runner(std::size_t index, Runner runner);

  std::vector<Runner> runners_;
  std::vector<bool> bound_;
  // Command indexes grouped by name length, so a lookup compares only names of equal length.
  std::array<std::vector<std::size_t>, kMaxNameLength + 1> by_length_;
};

// The error a command answers while no body is bound to it.
std::string not_available_text(std::string_view command);

}  // namespace zentil::commands
