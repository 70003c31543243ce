#pragma once

// Desktop notifications through the session's notification service. Calls are made on the main
// thread; a click on a notification runs its callback on the main thread.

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

// org.freedesktop.Notifications on the session bus.
std::shared_ptr<Notifier> make_desktop_notifier(std::string app_name);

}  // namespace zentil::framework
