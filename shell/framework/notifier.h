#pragma once

// Desktop notifications through the session's notification service. Calls are made on the main
// thread; a click on a notification runs its callback on the main thread.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace zentil::framework {

class Notifier {
 public:
  virtual ~Notifier() = default;
  // False when no notification service answers.
  virtual bool available() = 0;
  // Shows one notification; `on_click` runs when the user activates it.
  virtual bool show(const std::string& title, const std::string& body, std::function<void()> on_click) = 0;
};

// Who the notifications come from: the name the service shows, the icon file (the app's own
// icon; when it is missing, `desktop_entry` names the installed theme icon) and the menu entry.
struct NotifierIdentity {
  std::string app_name;
  std::filesystem::path icon_file;
  std::string desktop_entry;
};

// org.freedesktop.Notifications on the session bus.
std::shared_ptr<Notifier> make_desktop_notifier(NotifierIdentity identity);

}  // namespace zentil::framework
