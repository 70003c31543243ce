/*
 * Picks a deep link out of a command line, keeps it as the current link and offers it to the page.
 * Setup reads the claimed schemes, checks the application's own arguments and then publishes the
 * state. Later argument lists go through handle_deep_link_args, which replaces the link under the
 * state's mutex and emits an event.
 */
#include "framework/plugins/deep_link.h"

#include <algorithm>
#include <cctype>
#include "zentil/common/text.h"

namespace zentil::framework::plugins {
namespace {

// The scheme of an absolute URL ("scheme:rest" with a valid scheme), or empty.
std::string url_scheme(const std::string& text) {
  const auto colon = text.find(':');
  // Something must stand on both sides of the colon: "foo:" has its colon at 3 and size 4, so 3 +
  // 1 >= 4 rejects it.
  if (colon == std::string::npos || colon == 0 || colon + 1 >= text.size()) return {};
  if (!std::isalpha(static_cast<unsigned char>(text[0]))) return {};
  for (size_t i = 1; i < colon; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return {};
  }
  for (unsigned char c : text)
    if (c < 0x21 || c == 0x7f) return {};  // no blanks or control characters in a URL
  // Lower case makes the result comparable: "Foo+X:bar" gives "foo+x".
  return zentil::text::ascii_lower(text.substr(0, colon));
}

}  // namespace

std::optional<std::string> deep_link_from_args(const std::vector<std::string>& args,
                                               const std::vector<std::string>& schemes) {
  // Element 0 is the program, so exactly one real argument means a size of 2.
  if (args.size() != 2) return std::nullopt;
  const std::string scheme = url_scheme(args[1]);
  if (scheme.empty()) return std::nullopt;
  for (const auto& s : schemes)
    if (zentil::text::ascii_lower(s) == scheme) return args[1];
  return std::nullopt;
}

bool handle_deep_link_args(const AppHandle& app, const std::vector<std::string>& args) {
  auto state = app.try_state<DeepLinkState>();
  if (!state) return false;
  auto link = deep_link_from_args(args, state->schemes);
  if (!link) return false;
  {
    std::lock_guard lock(state->mutex);
    state->current = {*link};
  }
  // Emitted after the lock is released, in the same one-element array form that get_current
  // answers with.
  app.emit(kDeepLinkEvent, nlohmann::json::array({*link}));
  return true;
}

void DeepLinkPlugin::setup(AppHandle& app) {
  auto state = std::make_shared<DeepLinkState>();
  if (const auto* settings = app.config().plugin_settings("deep-link")) {
    const auto desktop = settings->find("desktop");
    if (desktop != settings->end() && desktop->is_object()) {
      const auto schemes = desktop->find("schemes");
      if (schemes != desktop->end() && schemes->is_array())
        for (const auto& s : *schemes)
          if (s.is_string()) state->schemes.push_back(s.get<std::string>());
    }
  }
  // No lock is needed yet, because the state is shared only by the manage call below.
  if (auto link = deep_link_from_args(app.args(), state->schemes)) state->current = {*link};
  app.manage(state);
  bind_plugin_command<"deep-link|get_current">(app.router(), [app](Request& request) {
    auto s = app.try_state<DeepLinkState>();
    std::lock_guard lock(s->mutex);
    request.reply.ok(s->current.empty() ? nlohmann::json(nullptr) : nlohmann::json(s->current));
  });
}

}  // namespace zentil::framework::plugins
