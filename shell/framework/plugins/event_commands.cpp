/*
 * Answers the page's event commands. All four check the event name through event_arg before doing
 * anything else. No list of listeners is kept here: listen only settles an id, and unlisten only
 * checks the name. emit leaves delivery to the application, while emit_to runs a dispatch script
 * in the one window it finds, on the main thread.
 */
#include "framework/plugins/event_commands.h"

#include "framework/plugins/page_command.h"

#include <atomic>
#include <cctype>

namespace zentil::framework::plugins {
namespace {

// Writes compact JSON on one line. Invalid UTF-8 becomes the replacement character, where the
// default error handler would throw.
std::string text(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Event names are words of letters, digits and "-", "/", ":" or "_", as the page's own API asks.
bool valid_event_name(const std::string& name) {
  // Needed because the loop below would let an empty name through.
  if (name.empty()) return false;
  // The unsigned type matters: std::isalnum is undefined for negative values other than EOF, which
  // a plain char can hold.
  for (unsigned char c : name)
    if (!std::isalnum(c) && c != '-' && c != '/' && c != ':' && c != '_') return false;
  return true;
}

std::expected<std::string, std::string> event_arg(const Request& request, const char* command) {
  auto it = request.args.find("event");
  if (it == request.args.end() || !it->is_string())
    return std::unexpected(std::string("invalid args `event` for command `") + command + "`: expected a string");
  const auto name = it->get<std::string>();
  if (!valid_event_name(name))
    return std::unexpected(std::string("Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`."));
  return name;
}

// A missing payload becomes null, so the dispatch call has a second argument either way.
nlohmann::json payload_arg(const Request& request) {
  auto it = request.args.find("payload");
  return it == request.args.end() ? nlohmann::json(nullptr) : *it;
}

}  // namespace

// The leading test makes the script do nothing in a page that lacks the IPC object. The name is
// written as a JSON string, which quotes and escapes it: event "a" with payload 1 ends in
// __dispatch("a", 1).
std::string event_dispatch_script(const std::string& event, const nlohmann::json& payload) {
  return "window.__ZENTIL_IPC__ && window.__ZENTIL_IPC__.__dispatch(" + text(nlohmann::json(event)) + ", " +
         text(payload) + ");";
}

void register_event_commands(const AppHandle& app) {
  // Shared, because the handler outlives this function, and atomic, so that calls on different
  // threads cannot draw the same number.
  auto next_id = std::make_shared<std::atomic<std::uint64_t>>(1);
  bind_plugin_command<"event|listen">(app.router(), [next_id](Request& request) {
    auto name = event_arg(request, "listen");
    if (!name) return request.reply.error(name.error());
    auto handler = request.args.find("handler");
    // An id supplied by the page is returned as it is: 7 answers 7. A negative, fractional or
    // missing one draws from the counter.
    if (handler != request.args.end() && handler->is_number_unsigned()) return request.reply.ok(*handler);
    request.reply.ok(next_id->fetch_add(1));
  });
  bind_plugin_command<"event|unlisten">(app.router(), [](Request& request) {
    auto name = event_arg(request, "unlisten");
    if (!name) return request.reply.error(name.error());
    request.reply.ok(nullptr);
  });
  bind_plugin_command<"event|emit">(app.router(), [app](Request& request) {
    auto name = event_arg(request, "emit");
    if (!name) return request.reply.error(name.error());
    app.emit(*name, payload_arg(request));
    request.reply.ok(nullptr);
  });
  bind_plugin_command<"event|emit_to">(app.router(), [app](Request& request) {
    auto name = event_arg(request, "emit_to");
    if (!name) return request.reply.error(name.error());
    std::string target;
    // The target may be a plain label or an object such as {"label": "main"}; other shapes leave
    // it empty.
    if (auto it = request.args.find("target"); it != request.args.end()) {
      if (it->is_string()) target = it->get<std::string>();
      else if (it->is_object() && it->contains("label") && (*it)["label"].is_string()) target = (*it)["label"].get<std::string>();
    }
    const std::string script = event_dispatch_script(*name, payload_arg(request));
    on_main(app, request, [app, request, target, script] {
      // A target no window has reaches nobody, as an emit to an absent listener does.
      if (auto window = app.get_window(target)) window->eval_script(script);
      request.reply.ok(nullptr);
    });
  });
}

}  // namespace zentil::framework::plugins
