#pragma once

// What the agent server's lifecycle needs from the desktop framework (console, folders,
// settings, dialogs), as interfaces that tests replace.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "settings_store.h"

namespace zentil {

// The application's console. Texts are written exactly as given (line breaks included).
struct Console {
  virtual ~Console() = default;
  virtual void out(std::string_view text) = 0;
  virtual void err(std::string_view text) = 0;
};

// Standard output and standard error of the process, flushed after every write.
Console& std_console();

// What the agent server's lifecycle needs from the desktop framework.
struct LifecycleHost : Console {
  // The folder of the running executable, where the sidecar `agentry-cli` lives.
  virtual std::expected<std::filesystem::path, std::string> sidecar_dir() = 0;
  // The application's local data folder (the agent's XDG_STATE_HOME).
  virtual std::expected<std::filesystem::path, std::string> app_local_data_dir() = 0;
  // Opens "zentil.settings.dat"; the error is the store's own text.
  virtual std::expected<SettingsStore*, std::string> open_settings() = 0;
  // A blocking message dialog with two custom buttons; true when the confirming one was chosen,
  // false for the cancelling one or a closed dialog.
  virtual bool ask(const std::string& title, const std::string& message, const std::string& confirm_label,
                   const std::string& cancel_label) = 0;
};

}  // namespace zentil
