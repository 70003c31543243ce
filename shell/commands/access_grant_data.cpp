// The main window's grant, made from the plugin commands' declarations, and its scopes.

#include "access_grant_data.h"

namespace zentil::commands {

const std::vector<GrantGroup>& main_capability_groups() {
  static const std::vector<GrantGroup> groups = [] {
    std::vector<GrantGroup> made;
    for (const auto& declared : framework::plugin_commands) {
      if (!declared.granted) continue;
      // Only the last group is compared, so granted declarations of one plugin share a group only
      // when they follow one another: a|x, a|y, b|z give a with x and y, then b with z.
      // Declarations skipped above do not split a run. The scope comes from the first granted
      // declaration of the run; later ones add just their command.
      if (made.empty() || made.back().plugin != declared.plugin)
        made.push_back({std::string(declared.plugin), {}, declared.scope});
      made.back().commands.emplace_back(declared.command);
    }
    return made;
  }();
  return groups;
}

const AccessScope& fs_scope() {
  static const AccessScope scope{{{{"path", "**"}}}, {}};
  return scope;
}

const AccessScope& http_scope() {
  static const AccessScope scope{{{{"url", "http://*"}}, {{"url", "https://**"}}, {{"url", "http://*:*/*"}}}, {}};
  return scope;
}

const AccessScope& opener_scope() {
  static const AccessScope scope{
      {{{"url", "mailto:*"}}, {{"url", "tel:*"}}, {{"url", "http://*"}}, {{"url", "https://*"}}}, {}};
  return scope;
}

}  // namespace zentil::commands
