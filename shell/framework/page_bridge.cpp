/*
 * Connects page JavaScript to native commands and decides which pages may use that connection. A
 * token is written into the script that defines `__ZENTIL_IPC__`; `invoke` sends it back with each
 * call, and the native side accepts the call only if page address and token both match. Results
 * return as an object with an `ok` flag, which the script turns into a resolved or rejected
 * promise. The same origin test also gates microphone requests. No state is kept here, so the
 * caller must hold on to the token it put in the script and pass it in again for each message.
 */
#include "framework/page_bridge.h"

#include <cstdio>

#include "zentil/common/random_token.h"

namespace zentil::framework {

std::string new_bridge_token() { return random::token(64, random::kHex); }

// Running the script twice in one document changes nothing: the first run's object, and its token,
// stay in place.
std::string bridge_script(std::string_view token) {
  std::string script = R"JS((() => {
  if (window.__ZENTIL_IPC__) return;
  const token = @TOKEN@;
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.@HANDLER@;
  const listeners = new Map();
  let nextId = 1;
  const invoke = (command, args) => {
    if (!handler) return Promise.reject("the native bridge is not available");
    const message = { token, command: String(command), args: args === undefined ? {} : args };
    return handler.postMessage(message).then((answer) => {
      if (answer && answer.ok === true) return answer.value;
      throw answer && typeof answer.error === "string" ? answer.error : "no answer";
    });
  };
  const listen = (event, callback) => {
    const id = nextId++;
    if (!listeners.has(event)) listeners.set(event, new Map());
    listeners.get(event).set(id, callback);
    return Promise.resolve(() => { const m = listeners.get(event); if (m) m.delete(id); });
  };
  const dispatch = (event, payload) => {
    const m = listeners.get(event);
    if (!m) return;
    for (const [id, callback] of [...m.entries()]) {
      try { callback({ event, id, payload }); } catch (error) { console.error(error); }
    }
  };
  const once = (event, callback) => {
    let unlisten = null;
    let fired = false;
    const promise = listen(event, (message) => {
      if (fired) return;
      fired = true;
      if (unlisten) unlisten();
      callback(message);
    });
    promise.then((u) => { unlisten = u; if (fired) u(); });
    return promise;
  };
  const emit = (event, payload) => { dispatch(event, payload); return Promise.resolve(); };
  Object.defineProperty(window, "__ZENTIL_IPC__", {
    value: Object.freeze({ invoke, listen, once, emit, __dispatch: dispatch }),
    writable: false,
    configurable: false,
  });
})();
)JS";
  // Replaces the first match only, and a key that is absent makes `std::string::replace` throw
  // `std::out_of_range`, so each placeholder must appear exactly once in the script.
  auto replace = [&](std::string_view key, const std::string& value) {
    script.replace(script.find(key), key.size(), value);
  };
  // `dump()` supplies the quotes and escaping, which is why the placeholder stands unquoted in the
  // script.
  replace("@TOKEN@", nlohmann::json(std::string(token)).dump());
  // Pasted after a dot as a bare property name, so it must be a valid JavaScript identifier.
  replace("@HANDLER@", std::string(kMessageHandlerName));
  return script;
}

bool is_own_page(std::string_view view_uri) {
  // The origin must match exactly: "zentil-ui://localhost" followed by a path or nothing.
  return view_uri.starts_with(kPageOrigin) &&
         (view_uri.size() == kPageOrigin.size() || view_uri[kPageOrigin.size()] == '/' ||
          view_uri[kPageOrigin.size()] == '?' || view_uri[kPageOrigin.size()] == '#');
}

// A request for audio and video together is refused whole, not cut down to audio.
bool grant_media_request(std::string_view view_uri, bool audio, bool video) {
  return audio && !video && is_own_page(view_uri);
}

// Takes a bare origin, so even a trailing slash makes it fail, unlike `is_own_page`.
bool grant_notifications(std::string_view origin) { return origin == kPageOrigin; }

std::expected<PageCall, std::string> accept_page_message(const nlohmann::json& message,
                                                         std::string_view expected_token,
                                                         std::string_view view_uri) {
  if (!is_own_page(view_uri)) return std::unexpected("calls are accepted only from the application's own page");
  if (!message.is_object()) return std::unexpected("malformed bridge message");
  auto token = message.find("token");
  // An empty expected token refuses every call; otherwise a message carrying "" would match. The
  // type check has to precede `get_ref`, which throws on a non-string.
  if (expected_token.empty() || token == message.end() || !token->is_string() ||
      token->get_ref<const std::string&>() != expected_token)
    return std::unexpected("calls are accepted only from the application's own page");
  auto command = message.find("command");
  if (command == message.end() || !command->is_string() || command->get_ref<const std::string&>().empty())
    return std::unexpected("malformed bridge message: no command");
  PageCall call;
  call.command = command->get<std::string>();
  auto args = message.find("args");
  // Only missing or null arguments become {}; an array or a number passes through unchanged, so
  // command code must check the type itself.
  call.args = (args == message.end() || args->is_null()) ? nlohmann::json::object() : *args;
  return call;
}

// `invoke` in the script depends on this shape: `ok` must be exactly true to resolve, and `error`
// must be a string to reach the caller.
nlohmann::json bridge_answer(const std::expected<nlohmann::json, std::string>& result) {
  if (result) return {{"ok", true}, {"value", *result}};
  return {{"ok", false}, {"error", result.error()}};
}

}  // namespace zentil::framework
