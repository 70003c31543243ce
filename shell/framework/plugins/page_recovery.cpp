#include "framework/plugins/page_recovery.h"

#include "framework/app.h"
#include "framework/window.h"
#include "zentil/common/log.h"


namespace zentil::framework::plugins {

PageRecoveryPlugin::PageRecoveryPlugin(std::shared_ptr<Dialogs> dialogs, Clock clock)
    : dialogs_(std::move(dialogs)), clock_(std::move(clock)) {}

void PageRecoveryPlugin::on_window_created(AppHandle& app, Window& window) {
  const std::string label = window.label();
  // The plugin outlives its windows; the handler holds only what it needs.
  window.add_event_handler([this, app, label](const WindowEvent& event) {
    if (event.kind == WindowEventKind::PageCrashed) page_died(app, label);
    if (event.kind == WindowEventKind::Destroyed) pages_->erase(label);
  });
}

void PageRecoveryPlugin::page_died(const AppHandle& app, const std::string& label) {
  auto window = app.get_window(label);
  if (!window) return;
  PageState& state = (*pages_)[label];
  if (state.asking) return;
  const auto now = clock_();
  const bool again_soon = state.last_reload && now - *state.last_reload < kPageCrashWindow;
  if (!again_soon || !dialogs_) {
    log::warn("The page of window ", label, " stopped; reloading it");
    state.last_reload = now;
    window->reload();
    return;
  }
  log::warn("The page of window ", label, " stopped again; asking to restart");
  state.asking = true;
  MessageDialogRequest request;
  request.title = kPageCrashTitle;
  request.message = kPageCrashMessage;
  request.kind = MessageKind::Error;
  request.buttons = {kPageCrashQuit, kPageCrashRestart};
  request.parent_label = label;
  // not modal: the window's own close must keep working while the question stands
  request.modal = false;
  auto pages = pages_;
  auto clock = clock_;
  dialogs_->message(request, [app, label, pages, clock](std::optional<std::size_t> chosen) {
    if (auto it = pages->find(label); it != pages->end()) it->second.asking = false;
    if (chosen == 1) {
      app.restart();
    } else if (chosen == 0) {
      app.exit(0);
    } else if (auto window = app.get_window(label)) {
      // Dismissed: one more try, and the next death asks again.
      (*pages)[label].last_reload = clock();
      window->reload();
    }
  });
}

}  // namespace zentil::framework::plugins
