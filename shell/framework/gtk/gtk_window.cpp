/*
 * Runs one desktop window that holds a web page and carries traffic between the two. create()
 * wires the script bridge, the view and the window before it loads the address; from then on GTK
 * and WebKit signals drive the object. Page messages pass through on_message() to the
 * environment's sink, and their answers return on the main thread. Closing takes two passes, so
 * that the page can be asked first. The window and view pointers become null once GTK destroys the
 * window, which is why the methods test them. Icon and position wait until an X11 window exists.
 */
#include "framework/gtk/gtk_window.h"

#include "framework/caret_rest.h"
#include "framework/engine_keys.h"
#include "framework/page_bridge.h"
#include "framework/panic.h"
#include "zentil/common/log.h"

#include <gdk/x11/gdkx.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <string_view>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace zentil::framework::gtk {
namespace {

// Null when the display is not X11, as under Wayland; callers then leave out their X11 work.
Display* x11_display_of(GtkWindow* window) {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
  if (!GDK_IS_X11_DISPLAY(display)) return nullptr;
  return gdk_x11_display_get_xdisplay(display);
}

::Window x11_window_of(GtkWindow* window) {
  // There is no surface until the window is realized, so 0 stands for "no X11 window yet" as well
  // as for a display of another kind.
  GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window));
  if (surface == nullptr || !GDK_IS_X11_SURFACE(surface)) return 0;
  return gdk_x11_surface_get_xid(surface);
}

// Turns an engine feature on by its identifier; false when this engine has no such feature.
bool enable_feature(WebKitSettings* settings, std::string_view identifier) {
  g_autoptr(WebKitFeatureList) features = webkit_settings_get_all_features();
  for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
    // The feature is borrowed from the list, so it must be used before the list is freed on
    // return.
    WebKitFeature* feature = webkit_feature_list_get(features, i);
    const char* id = webkit_feature_get_identifier(feature);
    if (id != nullptr && identifier == id) {
      webkit_settings_set_feature_enabled(settings, feature, TRUE);
      return true;
    }
  }
  return false;
}

// Hands the heap's free pages back to the system once the loop is idle. Large blocks stay in the
// heap, where the next frame reuses them (a frame's buffers are megabytes: mapping each afresh
// costs page faults and zeroing on every frame), so what a page load leaves free is given back
// here instead.
void trim_heap_when_idle() {
#if defined(__GLIBC__)
  // Low priority puts this behind the ordinary events and redraws already waiting, and the source
  // removes itself after one run.
  g_idle_add_full(
      G_PRIORITY_LOW,
      +[](gpointer) -> gboolean {
        malloc_trim(0);
        return G_SOURCE_REMOVE;
      },
      nullptr, nullptr);
#endif
}

}  // namespace

// Builds the window in a fixed order: bridge, view, settings, window, signals, and the load last.
// On failure it returns null with error set. The result must stay in a shared_ptr, since later
// code calls shared_from_this() and weak_from_this().
std::shared_ptr<GtkWebWindow> GtkWebWindow::create(const WebEnvironment& env,
                                                   const WindowBuildOptions& options, std::string& error) {
  std::shared_ptr<GtkWebWindow> self(new GtkWebWindow());
  const WindowConfig& config = options.config;
  self->label_ = config.label;
  self->env_ = env;
  self->init_scripts_ = options.init_scripts;

  self->ucm_ = GObjectPtr<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(
          self->ucm_.get(), std::string(kMessageHandlerName).c_str(), nullptr)) {
    error = "the page bridge could not be registered";
    return nullptr;
  }
  // The part after the colons is the signal's detail: only messages posted to this handler name
  // arrive.
  const std::string signal = "script-message-with-reply-received::" + std::string(kMessageHandlerName);
  g_signal_connect(self->ucm_.get(), signal.c_str(), G_CALLBACK(&GtkWebWindow::on_script_message), self.get());
  self->install_scripts();

  // These properties can be set only while the view is being constructed, hence g_object_new with
  // all of them at once.
  self->view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", env.context,
                                             "network-session", env.session, "user-content-manager",
                                             self->ucm_.get(), "is-controlled-by-automation",
                                             env.automation ? TRUE : FALSE, nullptr));
  if (self->view_ == nullptr) {
    error = "the web view could not be created";
    return nullptr;
  }
  WebKitSettings* settings = webkit_web_view_get_settings(self->view_);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  if (env.software_gl) webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  // Dictation records the microphone. The mock devices (a tone for a microphone) stand in only
  // when asked for, so tests and machines without a microphone can record.
  webkit_settings_set_enable_media_stream(settings, TRUE);
  if (env.mock_capture && !enable_feature(settings, "MockCaptureDevices"))
    log::warn("This WebKit has no mock capture devices; dictation needs a real microphone");
  // Notifications: the page's own origin holds the permission from the start (the backend's
  // initial permissions) and is told so when it asks; a request to grant one is refused, since
  // it names no origin and the app's own page never needs one.
  g_signal_connect(self->view_, "permission-request", G_CALLBACK(&GtkWebWindow::on_permission_request), nullptr);
  g_signal_connect(self->view_, "query-permission-state", G_CALLBACK(&GtkWebWindow::on_query_permission_state), nullptr);
  if (env.notifier)
    g_signal_connect(self->view_, "show-notification", G_CALLBACK(&GtkWebWindow::on_show_notification), self.get());
  if (config.user_agent) webkit_settings_set_user_agent(settings, config.user_agent->c_str());

  self->window_ = GTK_WINDOW(gtk_window_new());
  gtk_window_set_title(self->window_, config.title.c_str());
  // A size of zero or less falls back per side: a width of 0 with a height of 500 opens at 800 by
  // 500.
  const int width = config.width > 0 ? static_cast<int>(config.width) : 800;
  const int height = config.height > 0 ? static_cast<int>(config.height) : 600;
  gtk_window_set_default_size(self->window_, width, height);
  gtk_window_set_decorated(self->window_, config.decorations);
  gtk_window_set_resizable(self->window_, config.resizable);
  gtk_window_set_deletable(self->window_, config.closable);
  // The window takes over the view's floating reference, so view_ is a plain pointer that is valid
  // only as long as the window keeps its child.
  gtk_window_set_child(self->window_, GTK_WIDGET(self->view_));
  if (config.maximized) gtk_window_maximize(self->window_);
  if (config.fullscreen) gtk_window_fullscreen(self->window_);

  g_signal_connect(self->window_, "close-request", G_CALLBACK(&GtkWebWindow::on_close_request), self.get());
  g_signal_connect(self->window_, "destroy", G_CALLBACK(&GtkWebWindow::on_destroy), self.get());
  g_signal_connect(self->window_, "realize", G_CALLBACK(&GtkWebWindow::on_realize), self.get());
  // Each of these four properties raises Resized by itself, so a single change such as maximizing
  // can raise it more than once.
  for (const char* prop : {"notify::default-width", "notify::default-height", "notify::maximized",
                           "notify::fullscreened"})
    g_signal_connect(self->window_, prop, G_CALLBACK(&GtkWebWindow::on_size_notify), self.get());
  g_signal_connect(self->window_, "notify::is-active", G_CALLBACK(&GtkWebWindow::on_active_notify), self.get());
  g_signal_connect(self->view_, "load-changed", G_CALLBACK(&GtkWebWindow::on_load_changed), self.get());
  g_signal_connect(self->view_, "close", G_CALLBACK(&GtkWebWindow::on_view_close), self.get());
  g_signal_connect(self->view_, "web-process-terminated", G_CALLBACK(&GtkWebWindow::on_web_process_terminated),
                   self.get());

  // Before the web view sees a key: the engine's own emoji keys go to the page instead.
  self->keys_ = gtk_event_controller_key_new();
  // In the capture phase the window's controllers run before the focused child, which lets
  // on_key_pressed() take a key away from the engine.
  gtk_event_controller_set_propagation_phase(self->keys_, GTK_PHASE_CAPTURE);
  g_signal_connect(self->keys_, "key-pressed", G_CALLBACK(&GtkWebWindow::on_key_pressed), self.get());
  gtk_widget_add_controller(GTK_WIDGET(self->window_), self->keys_);
  // This second controller only watches for input to time the caret's rest; it lets each event go
  // on.
  GtkEventController* input = gtk_event_controller_legacy_new();
  gtk_event_controller_set_propagation_phase(input, GTK_PHASE_CAPTURE);
  g_signal_connect(input, "event", G_CALLBACK(&GtkWebWindow::on_input_event), self.get());
  gtk_widget_add_controller(GTK_WIDGET(self->window_), input);
  // Counts the opening of the window as input, which starts the first quiet period.
  self->note_input();

  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(self->window_));
  // The display outlives the window, so the handler id is kept and must be disconnected before
  // this object goes away.
  if (GDK_IS_X11_DISPLAY(display))
    self->xevent_handler_ = g_signal_connect(display, "xevent", G_CALLBACK(&GtkWebWindow::on_xevent), self.get());

  // Loading comes last, so that the first page already finds the scripts installed and its load
  // signals connected.
  webkit_web_view_load_uri(self->view_, options.url.c_str());
  return self;
}

// Covers a window dropped by its owners while GTK still shows it. After on_destroy() has run, the
// handler id is 0 and destroyed_ is set, so those parts are skipped.
GtkWebWindow::~GtkWebWindow() {
  end_caret_rest();
  if (xevent_handler_ != 0) {
    g_signal_handler_disconnect(gdk_display_get_default(), xevent_handler_);
  }
  if (ucm_) g_signal_handlers_disconnect_by_data(ucm_.get(), this);
  if (!destroyed_ && window_ != nullptr) {
    // The handlers go first because destroying the window emits "destroy", and on_destroy() calls
    // shared_from_this(), which throws once the last owner is gone.
    g_signal_handlers_disconnect_by_data(window_, this);
    if (keys_ != nullptr) g_signal_handlers_disconnect_by_data(keys_, this);
    if (view_ != nullptr) g_signal_handlers_disconnect_by_data(view_, this);
    gtk_window_destroy(window_);
  }
}

// Replaces the whole script set with one that carries a new token. It runs in create() and again
// at each load start, so token_ matches the page being loaded.
void GtkWebWindow::install_scripts() {
  // A fresh token for every load: a page that was replaced can no longer call.
  token_ = new_bridge_token();
  webkit_user_content_manager_remove_all_scripts(ucm_.get());
  std::vector<std::string> scripts;
  // The bridge goes in first, so that the page scripts and then the window's own scripts can rely
  // on it.
  scripts.push_back(bridge_script(token_));
  for (const auto& s : env_.page_scripts) scripts.push_back(s);
  for (const auto& s : init_scripts_) scripts.push_back(s);
  for (const auto& source : scripts) {
    // Only the top frame receives the scripts, and with them the token; they run at document
    // start, before the page's own code.
    g_autoptr(WebKitUserScript) script = webkit_user_script_new(
        source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(ucm_.get(), script);
  }
}

void GtkWebWindow::emit(WindowEventKind kind) {
  // A handler may drop the last outside owner of this window, or change the handler list. The
  // extra reference and the copy keep both valid until the loop ends.
  auto keep = shared_from_this();
  auto handlers = handlers_;
  for (auto& h : handlers) h(WindowEvent{kind});
}

// After destruction a handler is dropped: the Destroyed event has gone out or is going out, and no
// later event would reach it.
void GtkWebWindow::add_event_handler(std::function<void(const WindowEvent&)> handler) {
  if (!destroyed_) handlers_.push_back(std::move(handler));
}

// Denies by default: only a microphone or camera request can be granted, and only if
// grant_media_request() accepts the view's address and the devices asked for. TRUE tells the
// engine that the request has been answered.
gboolean GtkWebWindow::on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request, gpointer) {
  bool granted = false;
  if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
    auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
    const char* uri = webkit_web_view_get_uri(view);
    granted = grant_media_request(uri ? uri : "", webkit_user_media_permission_is_for_audio_device(media),
                                  webkit_user_media_permission_is_for_video_device(media));
  }
  if (granted)
    webkit_permission_request_allow(request);
  else
    webkit_permission_request_deny(request);
  return TRUE;
}

gboolean GtkWebWindow::on_query_permission_state(WebKitWebView*, WebKitPermissionStateQuery* query, gpointer) {
  // FALSE leaves every other permission name to the engine's own handling.
  if (std::string_view(webkit_permission_state_query_get_name(query)) != "notifications") return FALSE;
  g_autofree char* origin = webkit_security_origin_to_string(webkit_permission_state_query_get_security_origin(query));
  const bool granted = origin != nullptr && grant_notifications(origin);
  webkit_permission_state_query_finish(query, granted ? WEBKIT_PERMISSION_STATE_GRANTED : WEBKIT_PERMISSION_STATE_DENIED);
  return TRUE;
}

// Returns whether the notifier took the notification; FALSE lets the engine go on with its own
// handling.
gboolean GtkWebWindow::on_show_notification(WebKitWebView*, WebKitNotification* notification, gpointer data) {
  auto* self = static_cast<GtkWebWindow*>(data);
  gboolean shown = FALSE;
  guard_main([&] {
    const char* title = webkit_notification_get_title(notification);
    const char* body = webkit_notification_get_body(notification);
    // The click can come long after this handler returns, so the notification is kept by a
    // reference. The window is held only weakly, so an unclicked notification does not keep it
    // alive.
    auto held = GObjectPtr<WebKitNotification>::ref(notification);
    std::weak_ptr<GtkWebWindow> weak = self->weak_from_this();
    // A click brings the window forward, then runs the page's own click handler.
    auto on_click = [weak, held] {
      if (auto window = weak.lock()) {
        // Showing comes first because unminimize() and set_focus() leave a hidden window as it is.
        window->show();
        window->unminimize();
        window->set_focus();
      }
      webkit_notification_clicked(held.get());
    };
    shown = self->env_.notifier->show(title != nullptr ? title : "", body != nullptr ? body : "", on_click) ? TRUE : FALSE;
  });
  return shown;
}

void GtkWebWindow::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* self = static_cast<GtkWebWindow*>(data);
  guard_main([&] {
    // The old page's token ends here, before the new document runs its first script.
    if (event == WEBKIT_LOAD_STARTED) self->install_scripts();
    // A page has arrived again after a possible crash, so a later close must ask it once more.
    if (event == WEBKIT_LOAD_COMMITTED) self->page_dead_ = false;
    if (event == WEBKIT_LOAD_FINISHED) trim_heap_when_idle();
  });
}

// TRUE tells the engine that the reply will be given, perhaps after this handler has returned;
// on_message() keeps its own reference to the reply for that.
gboolean GtkWebWindow::on_script_message(WebKitUserContentManager*, JSCValue* value,
                                         WebKitScriptMessageReply* reply, gpointer data) {
  auto* self = static_cast<GtkWebWindow*>(data);
  guard_main([&] { self->on_message(value, reply); });
  return TRUE;
}

// Turns one page message into a Request for the sink. The answer may come at once or later and
// from any thread; deliver then takes it back to the main thread and settles the page's promise.
void GtkWebWindow::on_message(JSCValue* value, WebKitScriptMessageReply* reply) {
  // The page's pending promise. Both objects belong to the main thread: the answer is built
  // there and the references end there, wherever the command answered.
  struct PendingAnswer {
    GObjectPtr<JSCContext> js;
    ScriptReplyPtr reply;
  };
  auto pending = std::make_shared<PendingAnswer>(
      PendingAnswer{GObjectPtr<JSCContext>::ref(jsc_value_get_context(value)), ScriptReplyPtr::ref(reply)});
  auto invoke_on_main = env_.invoke_on_main;
  auto deliver = [pending, invoke_on_main](std::expected<nlohmann::json, std::string> result) {
    // The answer becomes plain text on the calling thread, so no script object is touched there.
    // Invalid UTF-8 is replaced, where the default handling would throw.
    const std::string text = bridge_answer(result).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    auto answer = [pending, text] {
      auto v = GObjectPtr<JSCValue>::adopt(jsc_value_new_from_json(pending->js.get(), text.c_str()));
      webkit_script_message_reply_return_value(pending->reply.get(), v.get());
      *pending = PendingAnswer{};
    };
    if (on_main_thread()) {
      answer();
    } else if (!invoke_on_main(answer)) {
      // The loop is gone; the page is gone with it. The references are left to the process end.
      pending->js.release();
      pending->reply.release();
    }
  };

  nlohmann::json message;
  g_autofree char* json = jsc_value_to_json(value, 0);
  // Parsing without exceptions yields a discarded value for bad text, and a missing text leaves
  // message null; accept_page_message() gets to judge either one.
  if (json != nullptr) message = nlohmann::json::parse(json, nullptr, false);
  const char* uri = webkit_web_view_get_uri(view_);
  auto call = accept_page_message(message, token_, uri != nullptr ? uri : "");
  Reply replier(deliver);
  // A refused message is still answered, with the reason, so that the page's promise does not stay
  // pending.
  if (!call) {
    replier.error(call.error());
    return;
  }
  Request request;
  request.command = std::move(call->command);
  request.args = std::move(call->args);
  request.reply = replier;
  request.window_label = label_;
  // accept_page_message has checked the token (top frame only) and the view's origin.
  request.origin = std::string(kPageOrigin);
  request.top_frame = true;
  if (env_.sink) env_.sink(std::move(request));
}

// Runs up to twice for one close. On the first pass a live page is asked and TRUE keeps the window
// open; once page_released_ is set, the second pass emits CloseRequested and returns FALSE, and
// GTK destroys the window. A dead page or one already released goes straight to the second part.
gboolean GtkWebWindow::on_close_request(GtkWindow*, gpointer data) {
  auto* self = static_cast<GtkWebWindow*>(data);
  gboolean keep_open = FALSE;
  guard_main([&] {
    if (!self->page_released_ && !self->page_dead_ && self->view_ != nullptr) {
      keep_open = TRUE;
      self->close_after_page();
      return;
    }
    self->emit(WindowEventKind::CloseRequested);
  });
  return keep_open;
}

namespace {

// One close in progress: the page's answer and the time limit race; the first one closes.
struct PageRelease {
  std::weak_ptr<GtkWebWindow> window;
  bool settled = false;
};

}  // namespace

// Asks the page to get ready and closes when it answers or when kPageCloseLimitMs has passed,
// whichever is first. Both callbacks run on the main thread, so the settled flag needs no lock.
void GtkWebWindow::close_after_page() {
  // Further close requests while the page is being asked change nothing; the window just stays
  // open.
  if (page_releasing_) return;
  page_releasing_ = true;
  auto release = std::make_shared<PageRelease>(PageRelease{weak_from_this()});
  static constexpr auto settle = [](PageRelease& r) {
    if (r.settled) return;
    r.settled = true;
    auto self = r.window.lock();
    // The window may have been destroyed in the meantime, for instance by its owner.
    if (!self || self->window_ == nullptr) return;
    // Must be set before the call below, which leads back into on_close_request(); otherwise that
    // would hold the window open again.
    self->page_released_ = true;
    gtk_window_close(self->window_);
  };
  using Held = std::shared_ptr<PageRelease>;
  const auto script = kPageBeforeCloseScript;
  webkit_web_view_call_async_javascript_function(
      view_, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        // Each callback owns a separate heap copy of the shared pointer. This one is freed when
        // the callback ends, the timer's by its destroy notification.
        std::unique_ptr<Held> held(static_cast<Held*>(data));
        // A page that failed or is gone closes all the same.
        g_autoptr(GError) error = nullptr;
        g_autoptr(JSCValue) value =
            webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
        guard_main([&] { settle(**held); });
      },
      new Held(release));
  // The timer is not cancelled when the page answers first; it fires later, finds settled true and
  // does nothing.
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, kPageCloseLimitMs,
      +[](gpointer data) -> gboolean {
        guard_main([&] { settle(**static_cast<Held*>(data)); });
        return G_SOURCE_REMOVE;
      },
      new Held(release), +[](gpointer data) { delete static_cast<Held*>(data); });
}

void GtkWebWindow::on_destroy(GtkWidget*, gpointer data) {
  auto* self = static_cast<GtkWebWindow*>(data);
  guard_main([&] {
    // A Destroyed handler may release the last owner, and the lines after emit() still use the
    // object.
    auto keep = self->shared_from_this();
    if (self->destroyed_) return;
    // Set before the event goes out, so that a handler cannot add another one and the destructor
    // will not destroy the window a second time.
    self->destroyed_ = true;
    self->end_caret_rest();
    if (self->xevent_handler_ != 0) {
      g_signal_handler_disconnect(gdk_display_get_default(), self->xevent_handler_);
      self->xevent_handler_ = 0;
    }
    self->emit(WindowEventKind::Destroyed);
    self->handlers_.clear();
    // GTK is taking both widgets apart, so from here on the methods see null and do nothing.
    self->view_ = nullptr;
    self->window_ = nullptr;
  });
}

// Marks the page as released first, so that the close goes through in one pass.
void GtkWebWindow::on_view_close(WebKitWebView*, gpointer data) {
  auto* self = static_cast<GtkWebWindow*>(data);
  // The engine closed the page itself (a script's window.close(), an automation session ending):
  // there is no page left to ask.
  guard_main([&] {
    self->page_released_ = true;
    self->close();
  });
}

void GtkWebWindow::on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                             gpointer data) {
  auto* self = static_cast<GtkWebWindow*>(data);
  guard_main([&] {
    if (self->destroyed_) return;
    // Stays set until a new page is committed; until then a close does not wait for an answer.
    self->page_dead_ = true;
    if (self->page_releasing_) {
      // A close was waiting for the page: nothing will answer now.
      self->page_released_ = true;
      self->close();
      return;
    }
    // The application ended the process on purpose, so no crash is reported.
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
    log::warn("The web process of window ", self->label(), " ended: ",
              reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "over its memory limit" : "crashed");
    self->emit(WindowEventKind::PageCrashed);
  });
}

void GtkWebWindow::on_realize(GtkWidget*, gpointer data) {
  auto* self = static_cast<GtkWebWindow*>(data);
  // The X11 window exists from this point, so an icon or position set earlier can be applied.
  guard_main([&] { self->apply_pending_x11(); });
}

void GtkWebWindow::on_size_notify(GObject*, GParamSpec*, gpointer data) {
  auto* self = static_cast<GtkWebWindow*>(data);
  guard_main([&] { self->emit(WindowEventKind::Resized); });
}

// Runs on gaining and on losing focus alike: the event says that the state changed, and
// is_focused() tells which way.
void GtkWebWindow::on_active_notify(GObject*, GParamSpec*, gpointer data) {
  auto* self = static_cast<GtkWebWindow*>(data);
  guard_main([&] {
    self->note_input();
    self->emit(WindowEventKind::Focused);
  });
}

gboolean GtkWebWindow::on_input_event(GtkEventControllerLegacy*, GdkEvent* event, gpointer data) {
  // Presses and touches count as input; pointer motion, scrolling and releases do not, so they
  // leave a resting caret at rest.
  switch (gdk_event_get_event_type(event)) {
    case GDK_KEY_PRESS:
    case GDK_BUTTON_PRESS:
    case GDK_TOUCH_BEGIN:
      static_cast<GtkWebWindow*>(data)->note_input();
      break;
    default:
      break;
  }
  return GDK_EVENT_PROPAGATE;
}

// Records the time and wakes a resting caret. A timer that is already waiting is left alone: it
// compares against last_input_us_ when it fires, so fast typing does not create a timer for each
// key.
void GtkWebWindow::note_input() {
  last_input_us_ = g_get_monotonic_time();
  if (caret_resting_) {
    caret_resting_ = false;
    wake_caret();
  }
  if (caret_rest_source_ == 0) on_caret_rest(this);
}

// The engine keeps blinking its caret with gtk-cursor-blink off and only follows the blink time:
// a resting caret gets a period longer than any idle stretch, which stops its timer.
void GtkWebWindow::rest_caret() {
  caret_resting_ = true;
  g_object_set(gtk_settings_get_default(), "gtk-cursor-blink-time", G_MAXINT, nullptr);
}

// Resetting drops the value set by rest_caret(), so the desktop's own blink time applies again.
void GtkWebWindow::wake_caret() { gtk_settings_reset_property(gtk_settings_get_default(), "gtk-cursor-blink-time"); }

// Rests the caret once the quiet while has passed, else waits for the rest of it.
gboolean GtkWebWindow::on_caret_rest(gpointer data) {
  auto* self = static_cast<GtkWebWindow*>(data);
  // This source ends with the return below, so its id is cleared first; removing it later by a
  // stale id would be an error. A direct call from note_input() finds 0 here already.
  self->caret_rest_source_ = 0;
  GtkSettings* settings = gtk_settings_get_default();
  gboolean blink = FALSE;
  int timeout_s = 0;
  int blink_ms = 0;
  g_object_get(settings, "gtk-cursor-blink", &blink, "gtk-cursor-blink-timeout", &timeout_s, "gtk-cursor-blink-time",
               &blink_ms, nullptr);
  // GTK takes G_MAXINT for "never stop"
  if (!blink || timeout_s >= G_MAXINT / 1000) return G_SOURCE_REMOVE;
  const gint64 quiet_ms = (g_get_monotonic_time() - self->last_input_us_) / 1000;
  const gint64 rest_ms = caret_rest_after_ms(static_cast<gint64>(std::max(timeout_s, 0)) * 1000, blink_ms);
  // If the caret may rest after 12000 ms and the last key was 5000 ms ago, the timer is set for
  // the remaining 7000 ms.
  if (quiet_ms < rest_ms) {
    self->caret_rest_source_ = g_timeout_add(static_cast<guint>(rest_ms - quiet_ms), &GtkWebWindow::on_caret_rest, self);
  } else {
    self->rest_caret();
  }
  return G_SOURCE_REMOVE;
}

// The blink time is a setting shared by the whole process, so a window that goes away while its
// caret rests must put it back. A second call does nothing.
void GtkWebWindow::end_caret_rest() {
  if (caret_rest_source_ != 0) g_source_remove(caret_rest_source_);
  caret_rest_source_ = 0;
  if (caret_resting_) wake_caret();
  caret_resting_ = false;
}

// Watches the display's raw X events for changes to this window's place or size. FALSE lets GDK
// handle the event as usual.
gboolean GtkWebWindow::on_xevent(GdkDisplay*, gpointer xevent, gpointer data) {
  auto* self = static_cast<GtkWebWindow*>(data);
  const auto* event = static_cast<const XEvent*>(xevent);
  if (event->type == ConfigureNotify && self->window_ != nullptr &&
      event->xconfigure.window == x11_window_of(self->window_)) {
    guard_main([&] { self->check_moved(); });
  }
  return FALSE;
}

// The first known position is only recorded. After (100, 50), another (100, 50) raises nothing, as
// when only the size changed, while (120, 50) raises Moved. Without a position, as off X11,
// nothing happens.
void GtkWebWindow::check_moved() {
  auto g = geometry();
  if (!g.x || !g.y) return;
  std::pair<int, int> now{*g.x, *g.y};
  if (last_position_ && *last_position_ == now) return;
  const bool first = !last_position_;
  last_position_ = now;
  if (!first) emit(WindowEventKind::Moved);
}

// Sends the waiting icon and position to the X server and clears each once sent. If the window is
// not realized yet, both stay waiting for on_realize().
void GtkWebWindow::apply_pending_x11() {
  if (window_ == nullptr) return;
  Display* dpy = x11_display_of(window_);
  ::Window xid = x11_window_of(window_);
  if (dpy == nullptr || xid == 0) return;
  if (pending_icon_) {
    const Image& icon = *pending_icon_;
    std::vector<unsigned long> data;
    // The property holds the width, the height and then one value per pixel: a 32 by 32 icon takes
    // 2 + 1024 entries.
    data.reserve(2 + static_cast<size_t>(icon.width) * icon.height);
    data.push_back(static_cast<unsigned long>(icon.width));
    data.push_back(static_cast<unsigned long>(icon.height));
    for (size_t i = 0; i + 3 < icon.rgba.size(); i += 4) {
      const unsigned long r = icon.rgba[i], g = icon.rgba[i + 1], b = icon.rgba[i + 2], a = icon.rgba[i + 3];
      // Packs RGBA bytes as ARGB: red 0x11, green 0x22, blue 0x33 and alpha 0xFF become
      // 0xFF112233.
      data.push_back((a << 24) | (r << 16) | (g << 8) | b);
    }
    Atom net_wm_icon = XInternAtom(dpy, "_NET_WM_ICON", False);
    // Format 32 makes Xlib read an array of unsigned long, even where a long has 64 bits; that is
    // why data is not a vector of 32-bit values.
    XChangeProperty(dpy, xid, net_wm_icon, XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size()));
    pending_icon_.reset();
  }
  if (pending_position_) {
    XSizeHints hints{};
    // The flags mark the position as asked for, so that the window manager has reason to keep it
    // and not place the window itself.
    hints.flags = USPosition | PPosition;
    hints.x = pending_position_->first;
    hints.y = pending_position_->second;
    XSetWMNormalHints(dpy, xid, &hints);
    XMoveWindow(dpy, xid, pending_position_->first, pending_position_->second);
    pending_position_.reset();
  }
  XFlush(dpy);
}

WindowGeometry GtkWebWindow::geometry() const {
  WindowGeometry g;
  if (window_ == nullptr) return g;
  int w = gtk_widget_get_width(GTK_WIDGET(window_));
  int h = gtk_widget_get_height(GTK_WIDGET(window_));
  // Before its first layout a window has no size of its own, so the default size is reported.
  if (w <= 0 || h <= 0) gtk_window_get_default_size(window_, &w, &h);
  g.width = w;
  g.height = h;
  g.maximized = gtk_window_is_maximized(window_);
  g.fullscreen = gtk_window_is_fullscreen(window_);
  g.visible = gtk_widget_get_visible(GTK_WIDGET(window_));
  g.decorated = gtk_window_get_decorated(window_);
  GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window_));
  if (surface != nullptr && GDK_IS_TOPLEVEL(surface))
    g.minimized = (gdk_toplevel_get_state(GDK_TOPLEVEL(surface)) & GDK_TOPLEVEL_STATE_MINIMIZED) != 0;
  Display* dpy = x11_display_of(window_);
  ::Window xid = x11_window_of(window_);
  if (dpy != nullptr && xid != 0) {
    int x = 0, y = 0;
    ::Window child = 0;
    // Translates the window's corner (0, 0) into root window coordinates, in X11 pixels. Off X11,
    // or before realization, x and y stay empty.
    if (XTranslateCoordinates(dpy, xid, DefaultRootWindow(dpy), 0, 0, &x, &y, &child)) {
      g.x = x;
      g.y = y;
    }
  }
  return g;
}

// A width or height of zero or less is ignored, and the window keeps its size.
void GtkWebWindow::set_size(int width, int height) {
  if (window_ != nullptr && width > 0 && height > 0) gtk_window_set_default_size(window_, width, height);
}

void GtkWebWindow::set_position(int x, int y) {
  // A newer position replaces one that is still waiting; it is sent now if the window is realized,
  // else on realization.
  pending_position_ = {x, y};
  if (window_ != nullptr && gtk_widget_get_realized(GTK_WIDGET(window_))) apply_pending_x11();
}

void GtkWebWindow::set_maximized(bool maximized) {
  if (window_ == nullptr) return;
  maximized ? gtk_window_maximize(window_) : gtk_window_unmaximize(window_);
}

void GtkWebWindow::set_fullscreen(bool fullscreen) {
  if (window_ == nullptr) return;
  fullscreen ? gtk_window_fullscreen(window_) : gtk_window_unfullscreen(window_);
}

bool GtkWebWindow::is_visible() const { return window_ != nullptr && gtk_widget_get_visible(GTK_WIDGET(window_)); }

void GtkWebWindow::show() {
  if (window_ != nullptr) gtk_window_present(window_);
}

bool GtkWebWindow::set_focus() {
  if (window_ == nullptr) return false;
  if (!gtk_widget_get_visible(GTK_WIDGET(window_))) return true;  // a hidden window stays hidden
  gtk_window_present(window_);
  return true;
}

bool GtkWebWindow::unminimize() {
  if (window_ == nullptr) return false;
  if (!gtk_widget_get_visible(GTK_WIDGET(window_))) return true;
  gtk_window_unminimize(window_);
  return true;
}

// Only asks for a close: the request passes through on_close_request(), so a live page is still
// asked first.
void GtkWebWindow::close() {
  if (window_ != nullptr) gtk_window_close(window_);
}

bool GtkWebWindow::is_focused() const { return window_ != nullptr && gtk_window_is_active(window_); }

bool GtkWebWindow::minimize() {
  if (window_ == nullptr) return false;
  gtk_window_minimize(window_);
  return true;
}

// Hands the move over to the window manager, starting from the pointer's present place on the
// surface. False means that there is no window, toplevel surface or pointer to drag with.
bool GtkWebWindow::start_dragging() {
  if (window_ == nullptr) return false;
  GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window_));
  GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(GTK_WIDGET(window_)));
  GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
  if (surface == nullptr || !GDK_IS_TOPLEVEL(surface) || pointer == nullptr) return false;
  double x = 0, y = 0;
  gdk_surface_get_device_position(surface, pointer, &x, &y, nullptr);
  gdk_toplevel_begin_move(GDK_TOPLEVEL(surface), pointer, GDK_BUTTON_PRIMARY, x, y, GDK_CURRENT_TIME);
  return true;
}

bool GtkWebWindow::set_zoom(double factor) {
  if (view_ == nullptr) return false;
  webkit_web_view_set_zoom_level(view_, factor);
  return true;
}

bool GtkWebWindow::set_icon(const Image& icon) {
  if (!icon.valid()) return false;
  // Keeps a copy, because the icon may have to wait for realization; true therefore means
  // accepted, not yet shown.
  pending_icon_ = icon;
  if (window_ != nullptr && gtk_widget_get_realized(GTK_WIDGET(window_))) apply_pending_x11();
  return true;
}

std::string GtkWebWindow::url() const {
  if (view_ == nullptr) return {};
  const char* uri = webkit_web_view_get_uri(view_);
  return uri != nullptr ? uri : "";
}

void GtkWebWindow::reload() {
  if (view_ != nullptr) webkit_web_view_reload(view_);
}

// Keys that engine_bound_key_script() knows are turned into a script for the page and stopped
// here, so the engine does not act on them. Other keys go on unchanged.
gboolean GtkWebWindow::on_key_pressed(GtkEventControllerKey*, guint keyval, guint, GdkModifierType state, gpointer data) {
  auto* self = static_cast<GtkWebWindow*>(data);
  const auto script = engine_bound_key_script(keyval, (state & GDK_CONTROL_MASK) != 0, (state & GDK_SHIFT_MASK) != 0,
                                              (state & GDK_ALT_MASK) != 0, (state & (GDK_SUPER_MASK | GDK_META_MASK)) != 0);
  if (!script) return GDK_EVENT_PROPAGATE;
  self->eval_script(*script);
  return GDK_EVENT_STOP;
}

void GtkWebWindow::eval_script(const std::string& script) {
  if (view_ == nullptr) return;
  // Runs asynchronously and without a callback, so neither a result nor a script error comes back
  // to the caller.
  webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                      nullptr, nullptr, nullptr, nullptr);
}

}  // namespace zentil::framework::gtk
