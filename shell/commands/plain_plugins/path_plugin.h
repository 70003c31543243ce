#pragma once

// "plugin:path|…": base folders and path arithmetic for the page.
//
//   resolve_directory {directory: "home" | "appData" | "document" | …, path?} -> path
//   resolve {paths: [..]} -> absolute path     join {paths: [..]} -> path
//   normalize {path}, dirname {path} -> path   basename {path, ext?} -> name
//   extname {path} -> extension without the dot   is_absolute {path} -> bool

#include "../command_group.h"
#include "folders.h"

namespace zentil::commands {

class PathPlugin : public DeclaredCommandGroup<"path"> {
 public:
  explicit PathPlugin(AppIdentity app);
};

}  // namespace zentil::commands
