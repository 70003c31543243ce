/*
 * Builds a temporary profile folder for a test and points process-wide environment variables into
 * it. set_env keeps in saved_ what a variable held before its first change, and the destructor
 * puts those values back before it deletes the folder.
 */
#include "test_env.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

namespace zentil::test {
namespace fs = std::filesystem;

TempProfile::TempProfile() {
  std::string pattern = (fs::temp_directory_path() / "zentil-profile-XXXXXX").string();
  // mkdtemp overwrites the six X characters in place, so it needs a writable, null-terminated
  // copy.
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  root_ = ::mkdtemp(name.data());
  fs::create_directories(home());
  set_env("APPDATA", appdata().string());
  set_env("LOCALAPPDATA", localappdata().string());
  set_env("HOME", home().string());
  set_env("USERPROFILE", home().string());
}

TempProfile::~TempProfile() {
  for (const auto& [name, value] : saved_) {
    if (value) ::setenv(name.c_str(), value->c_str(), 1);
    else ::unsetenv(name.c_str());
  }
  std::error_code ec;
  fs::remove_all(root_, ec);
}

void TempProfile::set_env(const std::string& name, const std::optional<std::string>& value) {
  // Only the first change is saved, so a variable set twice still returns to its value from before
  // the profile.
  if (!saved_.contains(name)) {
    const char* old = std::getenv(name.c_str());
    saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
  }
  if (value) ::setenv(name.c_str(), value->c_str(), 1);
  else ::unsetenv(name.c_str());
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void write_text(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

}  // namespace zentil::test
