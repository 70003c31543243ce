#pragma once

// Keeps a window usable when the process behind its page dies. The first death reloads the page
// (the page's stores are on disk, so it comes back where it was); a second death soon after the
// reload asks the user through a native message, offering a restart of the application, in the
// language the page shows (asked of the application when the question comes). Closing the window
// works throughout: that is the window's own business, not this plugin's.

#include "framework/dialogs.h"
#include "framework/plugin.h"

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace zentil::framework::plugins {

// A death within this time after the last reload is "again soon".
inline constexpr std::chrono::seconds kPageCrashWindow{60};

struct PageCrashTexts {
  std::string title;
  std::string message;
  std::string quit;
  std::string restart;
};

// The question's texts in one of the page's languages ("en", "zh", "zht", "ja", …); English for
// any other.
PageCrashTexts page_crash_texts(std::string_view locale);

class PageRecoveryPlugin : public Plugin {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  // The page's language; none: English.
  using Locale = std::function<std::string(const AppHandle&)>;
  explicit PageRecoveryPlugin(std::shared_ptr<Dialogs> dialogs, Clock clock = &std::chrono::steady_clock::now,
                              Locale locale = {});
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
  Locale locale_;
  // Per window label; main thread only.
  std::shared_ptr<std::map<std::string, PageState>> pages_ = std::make_shared<std::map<std::string, PageState>>();
};

}  // namespace zentil::framework::plugins
