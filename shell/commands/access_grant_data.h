#pragma once

// The main window's access grant as data: which plugin commands the page may call.

#include <string>
#include <vector>

#include "access_grant.h"
#include "framework/plugin_command_list.h"

namespace zentil::commands {

using ScopeKind = framework::GrantScope;

struct GrantGroup {
  std::string plugin;
  std::vector<std::string> commands;
  ScopeKind scope;
};

// The main window's grant, by plugin in declaration order: every granted plugin command.
const std::vector<GrantGroup>& main_capability_groups();
const AccessScope& fs_scope();
const AccessScope& http_scope();
const AccessScope& opener_scope();

}  // namespace zentil::commands
