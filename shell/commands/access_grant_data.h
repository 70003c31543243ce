#pragma once

#include <string>
#include <vector>

#include "access_grant.h"

namespace zentil::commands {

enum class ScopeKind { None, FsPaths, HttpUrls, OpenerUrls };

struct GrantGroup {
  std::string plugin;
  std::vector<std::string> commands;
  ScopeKind scope;
};

const std::vector<GrantGroup>& main_capability_groups();
const AccessScope& fs_scope();
const AccessScope& http_scope();
const AccessScope& opener_scope();

}  // namespace zentil::commands
