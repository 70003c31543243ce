#pragma once

// The main window's access grant: which framework commands ("plugin:NAME|command") the page may
// call, from which window, and within which scope of paths or addresses. The application's own
// commands stand outside the grant.

#include <nlohmann/json.hpp>

#include <expected>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "framework/plugin_command_list.h"

namespace zentil::commands {

// Allowed and denied entries, each a JSON object such as {"path": "**"} or {"url": "https://**"}.
struct AccessScope {
  std::vector<nlohmann::json> allow;
  std::vector<nlohmann::json> deny;
};

struct GrantEntry {
  std::string command;                // full name as the page sends it
  std::vector<std::string> windows;   // glob patterns of window labels
  std::vector<std::string> webviews;  // glob patterns of web-view labels (none here)
  const AccessScope* scope = nullptr;
  framework::ArgumentCheck check = framework::ArgumentCheck::None;  // what of the call's arguments
};

// Where a call comes from and what it asks for.
struct AccessRequest {
  std::string_view command;
  std::string_view window_label;
  std::string_view webview_label;
  bool top_frame = true;
  std::string_view origin;                 // e.g. "zentil-ui://localhost"
  const nlohmann::json* args = nullptr;    // the call's arguments, for the scope check
};

class AccessGrant {
 public:
  // The application's grant. `local_origins` are the origins counted as the application's own
  // pages (the embedded assets, plus the development server in development builds).
  explicit AccessGrant(std::vector<std::string> local_origins = {"zentil-ui://localhost"});

  // Nothing when the call may go ahead; otherwise the error text the page's call is rejected
  // with. Application commands (no "plugin:" prefix) are always allowed.
  std::expected<void, std::string> check(const AccessRequest& request) const;

  const GrantEntry* find(std::string_view command) const;
  std::size_t size() const { return entries_.size(); }
  const std::map<std::string, GrantEntry, std::less<>>& entries() const { return entries_; }

 private:
  std::vector<std::string> local_origins_;
  std::map<std::string, GrantEntry, std::less<>> entries_;
};

std::string not_allowed_text(std::string_view command);

// Scope checks, used by the grant and again by plugins that follow redirects.
bool scope_allows_url(const AccessScope& scope, std::string_view url);
bool scope_allows_path(const AccessScope& scope, std::string_view path);

// The shell plugin's open rule: "mailto:", "tel:", "http://" or "https://", then a word
// character and at least one more character.
bool shell_open_allowed(std::string_view url);

// Glob over text. `*` matches any run of characters except '/' when `separator_aware`, any run
// otherwise; `**` always matches any run; `?` one character.
bool glob_match(std::string_view pattern, std::string_view text, bool separator_aware);

}  // namespace zentil::commands
