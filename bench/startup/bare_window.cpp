// The start-up baseline: a bare GTK 4 + WebKitGTK 6 window showing the built page from the
// embedded assets through the page's own scheme, as zentil does, with the same persistent network
// session and window size (the monitor's), but no agent server, no page bridge and nothing else
// of the shell.
// Takes `--automation` so that WebKitWebDriver can drive it like the app. With ZENTIL_BARE_PAINT=cpu
// in its environment the page is painted without GL compositing, as zentil paints on a software GL.

#include "config/asset_table.h"
#include "framework/page_bridge.h"

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <cstdlib>
#include <string>
#include <string_view>

namespace {

// One Bare lives on main's stack and travels as the user data of the scheme handler and both
// automation callbacks. WebKit calls them from the main loop: a page request is answered from
// `assets`, and an automation session is handed `view`. main therefore has to set `view` before
// the loop runs, and the struct stays valid because main returns only after the loop has ended.
struct Bare {
  zentil::config::EmbeddedAssets assets{zentil::config::embedded_asset_table()};
  WebKitWebView* view = nullptr;
  GMainLoop* loop = nullptr;
};

void serve(WebKitURISchemeRequest* request, gpointer data) {
  const auto* bare = static_cast<Bare*>(data);
  const char* path = webkit_uri_scheme_request_get_path(request);
  // A null path is looked up as "", since a string view can't be built from a null pointer.
  auto asset = bare->assets.get(path != nullptr ? path : "");
  if (!asset) {
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  // g_bytes_new copies the body, so the stream can still be read after `asset` goes out of scope
  // at the end of this call.
  GBytes* bytes = g_bytes_new(asset->body.data(), asset->body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(asset->body.size()));
  webkit_uri_scheme_response_set_content_type(response, asset->content_type.c_str());
  webkit_uri_scheme_request_finish_with_response(request, response);
  // The request holds its own reference to the response, and the response to its stream, so these
  // calls only give up the local ones.
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// Hands the driver the window's existing view instead of a new one; WebKit accepts it only because
// main built it with "is-controlled-by-automation" set.
WebKitWebView* automation_view(WebKitAutomationSession*, gpointer data) { return static_cast<Bare*>(data)->view; }

void automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "zentil-bare");
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(automation_view), data);
}

std::string data_folder() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  const char* home = std::getenv("HOME");
  // An empty XDG_DATA_HOME counts as unset. With "/data" the result is "/data/zentil-bare-window";
  // without it and with HOME "/home/u" it is "/home/u/.local/share/zentil-bare-window".
  const std::string base = xdg != nullptr && *xdg != '\0' ? xdg : std::string(home != nullptr ? home : "/tmp") + "/.local/share";
  return base + "/zentil-bare-window";
}

}  // namespace

int main(int argc, char** argv) {
  bool automation = false;
  for (int i = 1; i < argc; ++i) automation = automation || std::string_view(argv[i]) == "--automation";
  // Without a usable display this returns false and the program ends with code 1, where gtk_init
  // would abort.
  if (!gtk_init_check()) return 1;

  Bare bare;
  const std::string scheme(zentil::framework::kAssetScheme);
  WebKitWebContext* context = webkit_web_context_new();
  // No destroy notify is passed, because `bare` is a local that WebKit must not free.
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), serve, &bare, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  if (automation) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(automation_started), &bare);
  }
  const std::string folder = data_folder();
  WebKitNetworkSession* session =
      webkit_network_session_new((folder + "/webview").c_str(), (folder + "/webview-cache").c_str());

  // These three are construct-only properties, so they have to be given here and can't be set on a
  // finished view.
  bare.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "network-session", session,
                                           "is-controlled-by-automation", automation ? TRUE : FALSE, nullptr));
  const char* paint = std::getenv("ZENTIL_BARE_PAINT");
  if (paint != nullptr && std::string_view(paint) == "cpu")
    webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(bare.view), WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  GtkWindow* window = GTK_WINDOW(gtk_window_new());
  // This size stands when the display lists no monitor.
  GdkRectangle area{0, 0, 1920, 1080};
  GListModel* monitors = gdk_display_get_monitors(gdk_display_get_default());
  if (g_list_model_get_n_items(monitors) > 0) {
    GdkMonitor* monitor = GDK_MONITOR(g_list_model_get_item(monitors, 0));
    gdk_monitor_get_geometry(monitor, &area);
    // g_list_model_get_item returns a new reference, which is dropped here.
    g_object_unref(monitor);
  }
  gtk_window_set_default_size(window, area.width, area.height);
  gtk_window_set_decorated(window, FALSE);
  gtk_window_set_child(window, GTK_WIDGET(bare.view));
  bare.loop = g_main_loop_new(nullptr, FALSE);
  // The swapped form passes the loop as the first argument, which is what g_main_loop_quit
  // expects; closing the window is what lets main go on to its clean-up.
  g_signal_connect_swapped(window, "destroy", G_CALLBACK(g_main_loop_quit), bare.loop);
  gtk_window_present(window);
  webkit_web_view_load_uri(bare.view, (std::string(zentil::framework::kPageOrigin) + "/").c_str());
  g_main_loop_run(bare.loop);
  g_main_loop_unref(bare.loop);
  g_object_unref(session);
  g_object_unref(context);
  return 0;
}
