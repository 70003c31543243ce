#include "framework/plugins/updater/install_owner.h"

#include <unistd.h>

#include <fstream>

namespace zentil::framework::updater {
namespace fs = std::filesystem;

std::optional<std::string> owning_package(const fs::path& executable, const fs::path& dpkg_info) {
  std::error_code ec;
  const fs::path exe = fs::weakly_canonical(executable, ec);
  if (ec || exe.empty()) return std::nullopt;
  // Our own package's list is the one that matters; reading every package's list would cost
  // a start-up thousands of file reads.
  for (const char* package : {"zentil", "zentil:amd64", "zentil:arm64"}) {
    std::ifstream list(dpkg_info / (std::string(package) + ".list"));
    for (std::string line; std::getline(list, line);) {
      if (line.empty()) continue;
      const fs::path listed = fs::weakly_canonical(line, ec);
      if (!ec && listed == exe) return std::string(package).substr(0, std::string(package).find(':'));
    }
  }
  return std::nullopt;
}

bool folder_replaceable(const fs::path& install_dir) {
  const fs::path parent = install_dir.parent_path();
  return !install_dir.empty() && ::access(install_dir.c_str(), W_OK) == 0 && ::access(parent.c_str(), W_OK) == 0;
}

}  // namespace zentil::framework::updater
