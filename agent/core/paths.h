#pragma once

// Where the server keeps configuration, credentials and data, after the XDG variables.

#include <filesystem>

namespace agentry {

// Where the server keeps its files: `zentil/` under each XDG home.
struct Paths {
  std::filesystem::path config_home;
  std::filesystem::path data_home;
  std::filesystem::path state_home;
  std::filesystem::path home;

  std::filesystem::path config_dir() const { return config_home / "zentil"; }
  std::filesystem::path data_dir() const { return data_home / "zentil"; }
  std::filesystem::path state_dir() const { return state_home / "zentil"; }
  std::filesystem::path config_file() const { return config_dir() / "agentry.json"; }
  std::filesystem::path auth_file() const { return data_dir() / "auth.json"; }
  // The providers the user added through the server, which a rewrite of the
  // configuration's `enabled_providers` by the desktop must not hide.
  std::filesystem::path user_providers_file() const { return data_dir() / "user-providers.json"; }
  std::filesystem::path skill_dir() const { return config_dir() / "skill"; }
  std::filesystem::path database() const { return data_dir() / "storage.db"; }

  // Empty variables count as unset and fall back to the usual folders under HOME.
  static Paths from_env();
};

}  // namespace agentry
