#pragma once

// The GTK and WebKitGTK window behind the framework's window interface.

#include "framework/backend.h"
#include "framework/gtk/gobject_ptr.h"
#include "framework/window.h"

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zentil::framework::gtk {

using ScriptReplyPtr = RefPtr<WebKitScriptMessageReply, webkit_script_message_reply_ref, webkit_script_message_reply_unref>;

struct WebEnvironment {
  WebKitWebContext* context = nullptr;
  WebKitNetworkSession* session = nullptr;
  bool automation = false;
  bool mock_capture = false;
  /** The display's OpenGL draws on the CPU: pages are painted without GL compositing. */
  bool software_gl = false;
  std::shared_ptr<Notifier> notifier;
  PageMessageSink sink;
  std::function<bool(std::function<void()>)> invoke_on_main;
  std::vector<std::string> page_scripts;
};

class GtkWebWindow : public Window, public std::enable_shared_from_this<GtkWebWindow> {
 public:
  static std::shared_ptr<GtkWebWindow> create(const WebEnvironment& env, const WindowBuildOptions& options,
                                              std::string& error);
  ~GtkWebWindow() override;

  std::string label() const override { return label_; }
  void add_event_handler(std::function<void(const WindowEvent&)> handler) override;
  WindowGeometry geometry() const override;
  void set_size(int width, int height) override;
  void set_position(int x, int y) override;
  void set_maximized(bool maximized) override;
  void set_fullscreen(bool fullscreen) override;
  bool is_visible() const override;
  void show() override;
  bool set_focus() override;
  bool unminimize() override;
  void close() override;
  bool set_icon(const Image& icon) override;
  bool is_focused() const override;
  bool minimize() override;
  bool start_dragging() override;
  bool set_zoom(double factor) override;
  std::string url() const override;
  void reload() override;
  void eval_script(const std::string& script) override;

  WebKitWebView* web_view() const { return view_; }

 private:
  GtkWebWindow() = default;
  void emit(WindowEventKind kind);
  void install_scripts();
  void on_message(JSCValue* value, WebKitScriptMessageReply* reply);
  void apply_pending_x11();
  void close_after_page();
  void check_moved();
  void note_input();
  void end_caret_rest();
  void rest_caret();
  static void wake_caret();

  static void on_load_changed(WebKitWebView*, WebKitLoadEvent, gpointer self);
  static gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest*, gpointer);
  static gboolean on_query_permission_state(WebKitWebView*, WebKitPermissionStateQuery*, gpointer);
  static gboolean on_show_notification(WebKitWebView*, WebKitNotification*, gpointer self);
  static gboolean on_script_message(WebKitUserContentManager*, JSCValue*, WebKitScriptMessageReply*, gpointer self);
  static gboolean on_close_request(GtkWindow*, gpointer self);
  static void on_destroy(GtkWidget*, gpointer self);
  static void on_view_close(WebKitWebView*, gpointer self);
  static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer self);
  static void on_realize(GtkWidget*, gpointer self);
  static void on_size_notify(GObject*, GParamSpec*, gpointer self);
  static void on_active_notify(GObject*, GParamSpec*, gpointer self);
  static gboolean on_xevent(GdkDisplay*, gpointer xevent, gpointer self);
  static gboolean on_key_pressed(GtkEventControllerKey*, guint keyval, guint keycode, GdkModifierType state, gpointer self);
  static gboolean on_input_event(GtkEventControllerLegacy*, GdkEvent* event, gpointer self);
  static gboolean on_caret_rest(gpointer self);

  std::string label_;
  GtkWindow* window_ = nullptr;
  GtkEventController* keys_ = nullptr;  // owned by window_
  WebKitWebView* view_ = nullptr;
  GObjectPtr<WebKitUserContentManager> ucm_;
  WebEnvironment env_;
  std::vector<std::string> init_scripts_;
  std::string token_;
  std::vector<std::function<void(const WindowEvent&)>> handlers_;
  bool destroyed_ = false;
  // A close waits for the page to write what it holds; then the window may go.
  bool page_released_ = false;
  bool page_releasing_ = false;
  // The page's process died and no new page has been committed yet: there is no one to ask.
  bool page_dead_ = false;
  std::optional<Image> pending_icon_;
  std::optional<std::pair<int, int>> pending_position_;
  std::optional<std::pair<int, int>> last_position_;
  gulong xevent_handler_ = 0;
  // The engine blinks a text caret for as long as it has one; GTK's own fields stop after
  // gtk-cursor-blink-timeout without input. The window does the same for the page: after that
  // quiet while it stops the blinking with the caret shown (every blink is a frame of the whole
  // window) and gives the user's blink time back at the next key, click or focus.
  gint64 last_input_us_ = 0;
  guint caret_rest_source_ = 0;
  bool caret_resting_ = false;
};

}  // namespace zentil::framework::gtk
