#pragma once

// Keeps a window usable when the process behind its page dies. The first death reloads the page
// (the page's stores are on disk, so it comes back where it was); a second death soon after the
// reload asks the user through a native message, offering a restart of the application. Closing
// the window works throughout: that is the window's own business, not this plugin's.

#include "framework/dialogs.h"
#include "framework/plugin.h"

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace zentil::framework::plugins {

// A death within this time after the last reload is "again soon".
inline constexpr std::chrono::seconds kPageCrashWindow{60};

inline constexpr const char* kPageCrashTitle = "The window stopped responding";
inline constexpr const char* kPageCrashMessage =
    "The page of this window stopped working again right after it was reloaded. Restart Zentil to "
    "continue; your sessions and settings are kept.";
inline constexpr const char* kPageCrashQuit = "Quit";
inline constexpr const char* kPageCrashRestart = "Restart";

class PageRecoveryPlugin : public Plugin {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  explicit PageRecoveryPlugin(std::shared_ptr<Dialogs> dialogs, Clock clock = &std::chrono::steady_clock::now);
  std::string name() const override { return "page-recovery"; }
  void on_window_created(AppHandle& app, Window& window) override;

 private:
  struct PageState {
    std::optional<std::chrono::steady_clock::time_point> last_reload;
    bool asking = false;
  };
  void page_died(const AppHandle& app, const std::string& label);

  std::shared_ptr<Dialogs> dialogs_;
  Clock clock_;
  // Per window label; main thread only.
  std::shared_ptr<std::map<std::string, PageState>> pages_ = std::make_shared<std::map<std::string, PageState>>();
};

}  // namespace zentil::framework::plugins
