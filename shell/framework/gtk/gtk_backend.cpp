// The GTK 4 + WebKitGTK 6.0 backend: display, main loop, monitors, message box, image decoding,
// the web context with the asset scheme, the persistent network session and automation.

#include "framework/backend.h"
#include "framework/gl_renderer.h"
#include "framework/gtk/gobject_ptr.h"
#include "framework/gtk/gtk_window.h"
#include "framework/page_bridge.h"
#include "framework/panic.h"
#include "framework/proxy_plan.h"

#include "zentil/common/env.h"

#include <epoxy/gl.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gdk/x11/gdkx.h>
#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <mutex>
#include <vector>

namespace zentil::framework {
namespace {

// The engine measures its web process by its anonymous private memory (about 100 MB for a fresh
// page) and checks it every 10 s: beyond 205 MB it drops its caches; beyond 307 MB it also
// collects the script heap and gives its allocators' free pages back. A page that has let go of
// a long session (turns released, previews closed, a new session opened) is so collected within
// seconds; at the engine's own pace the dropped views stayed until the script heap next grew
// enough for a full collection, which a quiet page never does (it then held 1.6-2x its start).
constexpr guint kWebMemoryLimitMb = 1024;
constexpr double kWebMemoryConservative = 0.2;
constexpr double kWebMemoryStrict = 0.3;
constexpr double kWebMemoryPollSeconds = 10;

WebKitWebContext* make_web_context() {
  WebKitMemoryPressureSettings* pressure = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_memory_limit(pressure, kWebMemoryLimitMb);
  webkit_memory_pressure_settings_set_conservative_threshold(pressure, kWebMemoryConservative);
  webkit_memory_pressure_settings_set_strict_threshold(pressure, kWebMemoryStrict);
  webkit_memory_pressure_settings_set_poll_interval(pressure, kWebMemoryPollSeconds);
  auto* context = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "memory-pressure-settings", pressure, nullptr));
  webkit_memory_pressure_settings_free(pressure);
  return context;
}

// Whether the display's OpenGL draws on the CPU (Mesa's llvmpipe and kin, as in a virtual machine
// or a remote session), or there is none. Pages are then painted without GL compositing: through
// a software GL, each new kind of layer had the compositor's thread compile shaders (frames
// stopped for a quarter of a second the first time a session opened), and every frame was
// composited on the CPU by a GL emulation.
bool gl_draws_in_software(GdkDisplay* display) {
  GError* error = nullptr;
  auto context = gtk::GObjectPtr<GdkGLContext>::adopt(gdk_display_create_gl_context(display, &error));
  if (context && !gdk_gl_context_realize(context.get(), &error)) context = {};
  if (!context) {
    g_clear_error(&error);
    return true;
  }
  gdk_gl_context_make_current(context.get());
  const auto* name = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
  std::string renderer = name ? name : "";
  gdk_gl_context_clear_current();
  return software_gl_renderer(renderer);
}

using MainLoopPtr = gtk::RefPtr<GMainLoop, g_main_loop_ref, g_main_loop_unref>;

class GtkBackend : public Backend {
 public:
  ~GtkBackend() override = default;

  bool init(const AppContext& context, const BackendOptions& options, PageMessageSink sink,
            std::string& error) override {
    if (!gtk_init_check()) {
      error = "cannot open a display";
      return false;
    }
    context_ = &context;
    options_ = options;

    std::error_code ec;
    std::filesystem::create_directories(options.web_data_dir, ec);
    std::filesystem::create_directories(options.web_cache_dir, ec);

    web_context_ = gtk::GObjectPtr<WebKitWebContext>::adopt(make_web_context());
    const std::string scheme(kAssetScheme);
    webkit_web_context_register_uri_scheme(web_context_.get(), scheme.c_str(), &GtkBackend::on_scheme_request, this,
                                           nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_.get());
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
    g_signal_connect(web_context_.get(), "initialize-notification-permissions",
                     G_CALLBACK(&GtkBackend::on_initialize_notification_permissions), nullptr);

    session_ = gtk::GObjectPtr<WebKitNetworkSession>::adopt(
        webkit_network_session_new(options.web_data_dir.c_str(), options.web_cache_dir.c_str()));
    apply_proxy_plan();

    if (options.automation) {
      webkit_web_context_set_automation_allowed(web_context_.get(), TRUE);
      g_signal_connect(web_context_.get(), "automation-started", G_CALLBACK(&GtkBackend::on_automation_started), this);
    }

    env_.context = web_context_.get();
    env_.session = session_.get();
    env_.automation = options.automation;
    env_.mock_capture = options.mock_capture;
    env_.software_gl = gl_draws_in_software(gdk_display_get_default());
    env_.notifier = options.notifier;
    env_.sink = std::move(sink);
    env_.invoke_on_main = [this](std::function<void()> work) { return invoke_on_main(std::move(work)); };
    env_.page_scripts = context.page_scripts;
    loop_ = MainLoopPtr::adopt(g_main_loop_new(nullptr, FALSE));
    return true;
  }

  std::vector<Monitor> monitors() override {
    std::vector<Monitor> out;
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr) return out;
    GListModel* list = gdk_display_get_monitors(display);
    const guint n = g_list_model_get_n_items(list);
    for (guint i = 0; i < n; ++i) {
      auto monitor = gtk::GObjectPtr<GdkMonitor>::adopt(GDK_MONITOR(g_list_model_get_item(list, i)));
      out.push_back(describe(monitor.get()));
    }
    return out;
  }

  std::optional<Monitor> primary_monitor() override {
    // The monitor that contains the screen origin; else the one X11 calls primary.
    for (const auto& m : monitors()) {
      if (m.x <= 0 && m.y <= 0 && m.x + m.width > 0 && m.y + m.height > 0) return m;
    }
    GdkDisplay* display = gdk_display_get_default();
    if (display != nullptr && GDK_IS_X11_DISPLAY(display)) {
      if (GdkMonitor* primary = gdk_x11_display_get_primary_monitor(display)) return describe(primary);
    }
    return std::nullopt;
  }

  std::shared_ptr<Window> create_window(const WindowBuildOptions& options, std::string& error) override {
    auto window = gtk::GtkWebWindow::create(env_, options, error);
    if (window && !main_view_) main_view_ = window->web_view();
    return window;
  }

  std::optional<Image> decode_image(std::span<const std::uint8_t> bytes) override {
    auto loader = gtk::GObjectPtr<GdkPixbufLoader>::adopt(gdk_pixbuf_loader_new());
    g_autoptr(GError) err = nullptr;
    const bool ok = gdk_pixbuf_loader_write(loader.get(), bytes.data(), bytes.size(), &err) &&
                    gdk_pixbuf_loader_close(loader.get(), err == nullptr ? &err : nullptr);
    std::optional<Image> image;
    GdkPixbuf* pixbuf = ok ? gdk_pixbuf_loader_get_pixbuf(loader.get()) : nullptr;
    if (pixbuf != nullptr && gdk_pixbuf_get_bits_per_sample(pixbuf) == 8) {
      auto rgba = gtk::GObjectPtr<GdkPixbuf>::adopt(gdk_pixbuf_add_alpha(pixbuf, FALSE, 0, 0, 0));
      Image out;
      out.width = gdk_pixbuf_get_width(rgba.get());
      out.height = gdk_pixbuf_get_height(rgba.get());
      const int stride = gdk_pixbuf_get_rowstride(rgba.get());
      const guchar* pixels = gdk_pixbuf_read_pixels(rgba.get());
      out.rgba.resize(static_cast<size_t>(out.width) * out.height * 4);
      for (int y = 0; y < out.height; ++y)
        std::copy_n(pixels + static_cast<size_t>(y) * stride, static_cast<size_t>(out.width) * 4,
                    out.rgba.begin() + static_cast<std::ptrdiff_t>(y) * out.width * 4);
      if (out.valid()) image = std::move(out);
    }
    return image;
  }

  bool invoke_on_main(std::function<void()> work) override {
    if (loop_gone_.load()) return false;
    auto* heap = new std::function<void()>(std::move(work));
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          auto* fn = static_cast<std::function<void()>*>(data);
          guard_main([&] { (*fn)(); });
          return G_SOURCE_REMOVE;
        },
        heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    return true;
  }

  void run_loop() override {
    g_main_loop_run(loop_.get());
    loop_gone_ = true;
  }

  void quit_loop() override {
    if (loop_) g_main_loop_quit(loop_.get());
  }

  void show_message_box(const std::string& title, const std::string& text) override {
    GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_OK,
                                               "%s", text.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
    g_autoptr(GMainLoop) nested = g_main_loop_new(nullptr, FALSE);
    g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog*, int, gpointer loop) {
                       g_main_loop_quit(static_cast<GMainLoop*>(loop));
                     }),
                     nested);
    gtk_window_present(GTK_WINDOW(dialog));
    g_main_loop_run(nested);
    gtk_window_destroy(GTK_WINDOW(dialog));
  }

 private:
  static Monitor describe(GdkMonitor* monitor) {
    GdkRectangle area{};
    gdk_monitor_get_geometry(monitor, &area);
    const int scale = std::max(1, gdk_monitor_get_scale_factor(monitor));
    Monitor m;
    if (const char* name = gdk_monitor_get_connector(monitor)) m.name = name;
    m.x = area.x * scale;
    m.y = area.y * scale;
    m.width = area.width * scale;
    m.height = area.height * scale;
    m.scale_factor = scale;
    return m;
  }

  void apply_proxy_plan() {
    const ProxyPlan plan = plan_proxy([](const std::string& name) { return env::get(name); });
    if (!plan.custom) return;  // the system's settings, which leave loopback alone
    std::vector<const char*> ignore;
    for (const auto& h : plan.ignore_hosts) ignore.push_back(h.c_str());
    ignore.push_back(nullptr);
    g_autoptr(WebKitNetworkProxySettings) settings = webkit_network_proxy_settings_new(
        plan.default_proxy.empty() ? nullptr : plan.default_proxy.c_str(), ignore.data());
    for (const auto& [scheme, uri] : plan.by_scheme)
      webkit_network_proxy_settings_add_proxy_for_scheme(settings, scheme.c_str(), uri.c_str());
    webkit_network_session_set_proxy_settings(session_.get(), WEBKIT_NETWORK_PROXY_MODE_CUSTOM, settings);
  }

  // The page's own origin may show notifications from the start (grant_notifications); every
  // other origin has no permission, and the windows refuse to give it one.
  static void on_initialize_notification_permissions(WebKitWebContext* context, gpointer) {
    const std::string own = std::string(kPageOrigin) + "/";
    WebKitSecurityOrigin* origin = webkit_security_origin_new_for_uri(own.c_str());
    GList* allowed = g_list_append(nullptr, origin);
    webkit_web_context_initialize_notification_permissions(context, allowed, nullptr);
    g_list_free(allowed);
    webkit_security_origin_unref(origin);
  }

  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
    auto* self = static_cast<GtkBackend*>(data);
    guard_main([&] { self->serve(request); });
  }

  void serve(WebKitURISchemeRequest* request) {
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    const std::string origin(kPageOrigin);
    std::string address = uri != nullptr ? uri : "";
    const bool own_host = address.starts_with(origin) &&
                          (address.size() == origin.size() || address[origin.size()] == '/' ||
                           address[origin.size()] == '?' || address[origin.size()] == '#');
    std::optional<Asset> asset;
    if (own_host && context_->assets) {
      const char* path = webkit_uri_scheme_request_get_path(request);
      asset = context_->assets->get(path != nullptr ? path : "");
    }
    if (!asset) {
      g_autoptr(GError) err = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found: %s", address.c_str());
      webkit_uri_scheme_request_finish_error(request, err);
      return;
    }
    const gsize size = asset->body.size();
    // The unpacked body is handed over as it is, not copied again.
    auto* body = new std::vector<std::uint8_t>(std::move(asset->body));
    g_autoptr(GBytes) bytes = g_bytes_new_with_free_func(
        body->data(), size, [](gpointer data) { delete static_cast<std::vector<std::uint8_t>*>(data); }, body);
    auto stream = gtk::GObjectPtr<GInputStream>::adopt(g_memory_input_stream_new_from_bytes(bytes));
    auto owned_response =
        gtk::GObjectPtr<WebKitURISchemeResponse>::adopt(webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(size)));
    WebKitURISchemeResponse* response = owned_response.get();
    webkit_uri_scheme_response_set_content_type(response, asset->content_type.c_str());
    webkit_uri_scheme_response_set_status(response, 200, "OK");
    // Explicit headers, so that the page's own fetch sees the type as well as the loader does.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", asset->content_type.c_str());
    soup_message_headers_append(headers, "Content-Length", std::to_string(size).c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
  }

  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    auto* self = static_cast<GtkBackend*>(data);
    g_autoptr(WebKitApplicationInfo) info = webkit_application_info_new();
    webkit_application_info_set_name(info, self->options_.app_name.c_str());
    unsigned major = 0, minor = 0, micro = 0;
    std::sscanf(self->options_.app_version.c_str(), "%u.%u.%u", &major, &minor, &micro);
    webkit_application_info_set_version(info, major, minor, micro);
    webkit_automation_session_set_application_info(session, info);
    g_signal_connect(session, "create-web-view",
                     G_CALLBACK(+[](WebKitAutomationSession*, gpointer d) -> WebKitWebView* {
                       return static_cast<GtkBackend*>(d)->main_view_;
                     }),
                     self);
  }

  const AppContext* context_ = nullptr;
  BackendOptions options_;
  gtk::WebEnvironment env_;
  gtk::GObjectPtr<WebKitWebContext> web_context_;
  gtk::GObjectPtr<WebKitNetworkSession> session_;
  WebKitWebView* main_view_ = nullptr;
  MainLoopPtr loop_;
  std::atomic<bool> loop_gone_{false};
};

}  // namespace

std::unique_ptr<Backend> make_gtk_backend() { return std::make_unique<GtkBackend>(); }

}  // namespace zentil::framework
