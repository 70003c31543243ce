/*
 * Decides whether a page's call to a framework command may go ahead. The constructor turns the
 * declared, granted commands into a table keyed by full name. A check looks the command up, tests
 * frame, origin and window, and last tests the arguments the entry asks for. Paths and addresses
 * are matched as glob patterns against a scope in which a deny entry beats an allow entry.
 */
#include "access_grant.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <vector>

#include "access_grant_data.h"

namespace zentil::commands {
namespace {

constexpr std::string_view kPluginPrefix = "plugin:";

// Gives an empty view when the arguments, the key or a string value are missing. The scope checks
// refuse empty text, so a missing argument is refused too. The view points into args, which must
// outlive it.
std::string_view member_text(const nlohmann::json* args, std::string_view key) {
  if (args == nullptr || !args->is_object()) return {};
  auto it = args->find(key);
  if (it == args->end() || !it->is_string()) return {};
  return it->get_ref<const std::string&>();
}

bool any_entry_matches(const std::vector<nlohmann::json>& entries, std::string_view key,
                       std::string_view text, bool separator_aware) {
  for (const auto& e : entries) {
    auto it = e.find(key);
    if (it != e.end() && it->is_string() && glob_match(it->get<std::string>(), text, separator_aware))
      return true;
  }
  return false;
}

// The cast is needed because isalnum is undefined for negative char values, which bytes above 127
// can be.
bool is_word(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// The check of one call's arguments its declaration asks for; the refusal text is the checking
// plugin's.
std::expected<void, std::string> check_arguments(const GrantEntry& entry, const nlohmann::json* args) {
  using framework::ArgumentCheck;
  switch (entry.check) {
    case ArgumentCheck::None:
      break;
    case ArgumentCheck::Path: {
      const auto path = member_text(args, "path");
      // An entry that asks for a path check but has no scope refuses every path.
      if (entry.scope == nullptr || !scope_allows_path(*entry.scope, path))
        return std::unexpected("forbidden path: " + std::string(path));
      break;
    }
    case ArgumentCheck::FetchUrl: {
      // The address sits one level down, in clientConfig. Without that member config stays null,
      // the address is empty and the call is refused.
      const nlohmann::json* config = nullptr;
      if (args != nullptr && args->is_object() && args->contains("clientConfig")) config = &(*args)["clientConfig"];
      const auto url = member_text(config, "url");
      if (entry.scope == nullptr || !scope_allows_url(*entry.scope, url))
        return std::unexpected("url not allowed on the configured scope: " + std::string(url));
      break;
    }
    case ArgumentCheck::Url: {
      const auto url = member_text(args, "url");
      if (entry.scope == nullptr || !scope_allows_url(*entry.scope, url))
        return std::unexpected("Not allowed to open url " + std::string(url));
      break;
    }
    case ArgumentCheck::ShellOpenPath: {
      const auto path = member_text(args, "path");
      if (!shell_open_allowed(path)) return std::unexpected("Not allowed to open path " + std::string(path));
      break;
    }
  }
  return {};
}

}  // namespace

std::string not_allowed_text(std::string_view command) {
  return "Command " + std::string(command) + " not allowed by ACL";
}

bool glob_match(std::string_view pattern, std::string_view text, bool separator_aware) {
  // Iterative matcher with backtracking to the last star.
  std::size_t p = 0, t = 0;
  // star_p is the pattern position after the latest star, and star_t is how far in the text that
  // star has reached.
  std::size_t star_p = std::string_view::npos, star_t = 0;
  bool star_crosses = false;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star_crosses = !separator_aware || (p + 1 < pattern.size() && pattern[p + 1] == '*');
      while (p < pattern.size() && pattern[p] == '*') ++p;
      star_p = p;
      star_t = t;
      continue;
    }
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t]) &&
        !(separator_aware && pattern[p] == '?' && text[t] == '/')) {
      ++p;
      ++t;
      continue;
    }
    if (star_p != std::string_view::npos && (star_crosses || text[star_t] != '/')) {
      p = star_p;
      t = ++star_t;
      continue;
    }
    return false;
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // Trailing stars can match nothing, so "a*" matches "a"; anything else left in the pattern means
  // no match.
  return p == pattern.size();
}

bool scope_allows_url(const AccessScope& scope, std::string_view url) {
  if (url.empty()) return false;
  for (unsigned char c : url)
    if (c <= 0x20 || c == 0x7f) return false;
  // Schemes compare without regard to case.
  std::string normal(url);
  for (char& c : normal) {
    if (c == ':') break;
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  // Deny entries are tested first and win over a matching allow entry. Separators are off, so a
  // single star also spans slashes.
  if (any_entry_matches(scope.deny, "url", normal, false)) return false;
  return any_entry_matches(scope.allow, "url", normal, false);
}

bool scope_allows_path(const AccessScope& scope, std::string_view path) {
  // System calls end a path at a null character, so text after it would be checked but not used.
  if (path.empty() || path.find('\0') != std::string_view::npos) return false;
  const std::filesystem::path p{std::string(path)};
  if (!p.is_absolute()) return false;
  // Dot segments are folded by text alone before matching: "/a/../b" is compared as "/b".
  const std::string normal = p.lexically_normal().generic_string();
  if (any_entry_matches(scope.deny, "path", normal, true)) return false;
  return any_entry_matches(scope.allow, "path", normal, true);
}

bool shell_open_allowed(std::string_view url) {
  for (std::string_view prefix : {"mailto:", "tel:", "http://", "https://"}) {
    // The first matching prefix decides the result. "tel:12" has 6 characters and needs 4 + 2, so
    // it passes; "tel:1" is too short, and "tel:+1" fails because + is not a word character.
    if (!url.starts_with(prefix)) continue;
    // A word character right after the prefix, then at least one more character.
    return url.size() >= prefix.size() + 2 && is_word(url[prefix.size()]);
  }
  return false;
}

AccessGrant::AccessGrant(std::vector<std::string> local_origins) : local_origins_(std::move(local_origins)) {
  for (const auto& declared : framework::plugin_commands) {
    // Commands that are not granted get no entry, so check rejects them just like unknown ones.
    if (!declared.granted) continue;
    const AccessScope* scope = nullptr;
    switch (declared.scope) {
      // Only the address is kept, so the scope objects must outlive the grant.
      case ScopeKind::FsPaths: scope = &fs_scope(); break;
      case ScopeKind::HttpUrls: scope = &http_scope(); break;
      case ScopeKind::OpenerUrls: scope = &opener_scope(); break;
      case ScopeKind::None: break;
    }
    std::string key = std::string(kPluginPrefix) + std::string(declared.plugin) + "|" + std::string(declared.command);
    // The list of web-view patterns is empty, so access depends on the window label "main" alone.
    entries_.emplace(key, GrantEntry{key, {"main"}, {}, scope, declared.check});
  }
}

const GrantEntry* AccessGrant::find(std::string_view command) const {
  // The map's transparent comparison allows a lookup by string_view without building a string. The
  // pointer returned stays valid while the grant's table does.
  auto it = entries_.find(command);
  return it == entries_.end() ? nullptr : &it->second;
}

std::expected<void, std::string> AccessGrant::check(const AccessRequest& request) const {
  if (!request.command.starts_with(kPluginPrefix)) return {};
  const GrantEntry* entry = find(request.command);
  const bool local = std::find(local_origins_.begin(), local_origins_.end(), request.origin) != local_origins_.end();
  // An unknown command, a subframe and a foreign origin all get the same text, so the page cannot
  // tell which test failed.
  if (entry == nullptr || !request.top_frame || !local) return std::unexpected(not_allowed_text(request.command));
  bool window_ok = false;
  // One match in either list is enough, and an empty list adds nothing.
  for (const auto& pattern : entry->windows) window_ok = window_ok || glob_match(pattern, request.window_label, false);
  for (const auto& pattern : entry->webviews) window_ok = window_ok || glob_match(pattern, request.webview_label, false);
  if (!window_ok) return std::unexpected(not_allowed_text(request.command));
  // Arguments come last, so the more specific refusal text appears only when the command itself is
  // allowed.
  return check_arguments(*entry, request.args);
}

}  // namespace zentil::commands
