#pragma once

// Containment for what the agent runs without an answer from the user. A contained command
// sees the system and its own folder read-only, writes only to a private /tmp, has no network,
// and never sees the user's home (but for its folder), the app's data and configuration, SSH
// and git credentials, keyrings or browser profiles. Everything it starts ends with it.
//
// POSIX: bubblewrap (user, mount, pid and network namespaces). Where it cannot be made (no
// bwrap, namespaces refused), `status()` says why and nothing may run without asking.
// `AGENTRY_SANDBOX=off` turns containment off, with the same effect: every command asks.

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "zentil/common/process.h"

namespace agentry::sandbox {

struct Status {
  bool available = false;
  std::string mechanism;  // "bubblewrap 0.8.0"
  std::string reason;     // why it is unavailable
};

// Probed once per process, by running a contained command.
const Status& status();

struct Policy {
  std::filesystem::path workdir;                 // visible read-only; the command starts there
  std::vector<std::filesystem::path> readable;   // more folders shown read-only (approved outside ones)
};

// `spawn` rewritten to run contained under `policy`: the sandbox program with the command
// behind it, a cleared environment but for the locale, terminal, PATH and HOME. An error when
// no sandbox can be made.
std::expected<zentil::process::SpawnOptions, std::string> contain(zentil::process::SpawnOptions spawn,
                                                                  const Policy& policy);

}  // namespace agentry::sandbox
