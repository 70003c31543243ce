#pragma once

// The one answer of a call from the page: a command's value or the error text the page's promise
// is rejected with, carried by a one-shot Reply.
//
// A Reply may be answered from any thread, once; later answers are ignored. Copies share one
// answer. A Reply whose last copy is dropped unanswered answers with an error, so the page's
// promise never hangs.

#include <nlohmann/json.hpp>

#include <expected>
#include <functional>
#include <memory>
#include <string>

namespace zentil::framework {

using CommandResult = std::expected<nlohmann::json, std::string>;

class Reply {
 public:
  using Deliver = std::function<void(CommandResult)>;
  Reply() = default;
  explicit Reply(Deliver deliver);

  void ok(nlohmann::json value) const { answer(std::move(value)); }
  void error(std::string text) const { answer(std::unexpected(std::move(text))); }
  void answer(CommandResult result) const;
  bool answered() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace zentil::framework
