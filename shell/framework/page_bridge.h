#pragma once

// The page's side of the command router: the script that defines `window.__ZENTIL_IPC__` and the
// checks every incoming message passes. The object offers
//   invoke(command, args) -> Promise of the value; rejects with the error text (a string)
//   listen(event, handler) -> Promise of an unlisten function; handler({event, id, payload}) per
//     event, `id` being the listener's own number
//   once(event, handler), emit(event, payload) (to this page's own listeners)
//
// The script is injected into the top frame only and carries a random token that is renewed on
// every load; the message handler itself is visible to every frame, so a message counts only when
// it carries the current token and the view shows the application's own origin.

#include <nlohmann/json.hpp>

#include <expected>
#include <string>
#include <string_view>

namespace zentil::framework {

inline constexpr std::string_view kPageOrigin = "zentil-ui://localhost";
inline constexpr std::string_view kAssetScheme = "zentil-ui";
inline constexpr std::string_view kMessageHandlerName = "zentil";

// Run in the page when its window is asked to close; the window closes once it settles, or after
// kPageCloseLimitMs when the page does not answer. The page writes what it holds back (its store
// writes are batched), since a view that is torn down fires no `pagehide` in time to finish them.
inline constexpr std::string_view kPageBeforeCloseScript =
    "const flush = window.__ZENTIL_BEFORE_CLOSE__; if (typeof flush === 'function') await flush();";
inline constexpr unsigned kPageCloseLimitMs = 3000;

// 32 random bytes as hex.
std::string new_bridge_token();

std::string bridge_script(std::string_view token);

struct PageCall {
  std::string command;
  nlohmann::json args;
};

// Accepts {token, command, args} from the top frame of the application's own page.
std::expected<PageCall, std::string> accept_page_message(const nlohmann::json& message,
                                                         std::string_view expected_token,
                                                         std::string_view view_uri);

// Whether a view's address is the application's own page: its origin exactly, then a path,
// query, fragment or nothing.
bool is_own_page(std::string_view view_uri);

// Microphone requests are granted to the application's own page only, and only for audio.
bool grant_media_request(std::string_view view_uri, bool audio, bool video);

// Notifications are allowed for the application's own origin only (an origin as the engine
// writes it: scheme, "://", host and an optional port).
bool grant_notifications(std::string_view origin);

// The answer object the script turns into a resolved or rejected promise.
nlohmann::json bridge_answer(const std::expected<nlohmann::json, std::string>& result);

}  // namespace zentil::framework
