#pragma once

// Values that cross between the page and the native commands.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace zentil::commands {

// Records keep their fields in declaration order.
using Json = nlohmann::ordered_json;

// The command's value, or the exact error text the page's call is rejected with.
using CommandResult = std::expected<Json, std::string>;

// What the page sent: a JSON value (normally an object of arguments) or raw bytes.
using Payload = std::variant<nlohmann::json, std::vector<std::uint8_t>>;

// Answers one pending call of the page. Copies share one channel; only the first answer is
// delivered, later ones are dropped. When the last copy goes away unanswered, the call is
// answered with an error, so the page's promise never hangs.
class AnswerChannel {
 public:
  AnswerChannel() = default;
  explicit AnswerChannel(std::function<void(CommandResult)> deliver)
      : state_(std::make_shared<State>(std::move(deliver))) {}

  void answer(CommandResult result) const;
  bool answered() const;

 private:
  struct State {
    explicit State(std::function<void(CommandResult)> d) : deliver(std::move(d)) {}
    State(const State&) = delete;
    State& operator=(const State&) = delete;
    ~State();
    std::function<void(CommandResult)> deliver;
    bool done = false;
  };
  std::shared_ptr<State> state_;
};

struct CommandRequest {
  std::string name;
  Payload payload;
  AnswerChannel answer;
};

// The answer as the page receives it: the value as compact JSON, or the error text as a JSON
// string. Text that is not UTF-8 is replaced by U+FFFD rather than failing.
std::string answer_json(const CommandResult& result);

}  // namespace zentil::commands
