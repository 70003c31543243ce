#pragma once

// A throw-away home folder for one test: HOME, the XDG folders and the Windows-named folder
// variables point into it while the object lives; the old values come back afterwards.

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace zentil::testing {

class TempHome {
 public:
  TempHome() {
    std::string pattern = (std::filesystem::temp_directory_path() / "zentil-home-XXXXXX").string();
    root_ = ::mkdtemp(pattern.data());
    const std::map<std::string, std::filesystem::path> values = {
        {"HOME", root_},
        {"XDG_DATA_HOME", root_ / ".local/share"},
        {"XDG_CONFIG_HOME", root_ / ".config"},
        {"XDG_CACHE_HOME", root_ / ".cache"},
        {"APPDATA", root_ / ".config"},
        {"LOCALAPPDATA", root_ / ".local/share"},
        {"USERPROFILE", root_},
    };
    for (const auto& [name, value] : values) {
      const char* old = std::getenv(name.c_str());
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
      std::filesystem::create_directories(value);
      ::setenv(name.c_str(), value.c_str(), 1);
    }
  }
  ~TempHome() {
    for (const auto& [name, value] : saved_) {
      if (value) ::setenv(name.c_str(), value->c_str(), 1);
      else ::unsetenv(name.c_str());
    }
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;

  const std::filesystem::path& path() const { return root_; }

 private:
  std::filesystem::path root_;
  std::map<std::string, std::optional<std::string>> saved_;
};

}  // namespace zentil::testing
