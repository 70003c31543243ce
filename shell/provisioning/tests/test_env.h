#pragma once

// A throw-away profile for one test: APPDATA, LOCALAPPDATA, HOME and USERPROFILE point into a
// fresh temporary folder and are restored afterwards.

#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace zentil::test {

class TempProfile {
 public:
  TempProfile();
  ~TempProfile();
  TempProfile(const TempProfile&) = delete;
  TempProfile& operator=(const TempProfile&) = delete;

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path appdata() const { return root_ / "Roaming"; }
  std::filesystem::path localappdata() const { return root_ / "Local"; }
  std::filesystem::path home() const { return root_ / "home"; }

  // Sets (or with std::nullopt unsets) a variable until the end of the test.
  void set_env(const std::string& name, const std::optional<std::string>& value);

 private:
  std::filesystem::path root_;
  std::map<std::string, std::optional<std::string>> saved_;
};

std::string read_text(const std::filesystem::path& path);
void write_text(const std::filesystem::path& path, const std::string& text);

}  // namespace zentil::test
