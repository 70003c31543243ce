#pragma once

// "plugin:fs|…": the seven file commands the page may call, each within the command's path
// scope (absolute paths only).
//
//   mkdir {path, options?: {recursive?, mode?}} -> null
//   read_dir {path} -> [{name, isDirectory, isFile, isSymlink}]
//   read_file {path} -> base64        read_text_file {path} -> text
//   stat {path} -> {isFile, isDirectory, isSymlink, size, mtime, atime, birthtime, readonly, mode}
//   write_file {path, data: base64, options?: {append?, create?, createNew?, mode?}} -> null
//   write_text_file {path, data: text, options?} -> null
//
// A whole-file write replaces the file atomically and keeps its permissions.

#include "../command_group.h"

namespace zentil::commands {

class FsPlugin : public DeclaredCommandGroup<"fs"> {
 public:
  FsPlugin();

  static constexpr std::uintmax_t kMaxReadSize = 256u << 20;
};

}  // namespace zentil::commands
