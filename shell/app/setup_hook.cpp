/*
 * Creates the main window and starts the work that depends on it. setup_hook takes the size from
 * the primary monitor and the rest from the configured "main" window, adds the page address and
 * the init scripts, and ends the process if the window cannot be made. Icon, state saver and agent
 * tasks follow, as they need the window or the managed states. The pure helpers for size, address
 * and script take their input as arguments, so they can be called without an application.
 */
#include "app/setup_hook.h"

#include "app/agent_wiring.h"
#include "app/speech_key.h"
#include "app/window_state_saver.h"
#include "framework/page_bridge.h"
#include "provisioning/agent_provider.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstdint>
#include <fstream>
#include <limits>
#include <sstream>

namespace zentil::app {
namespace {

// For example 2880 at scale 1.5 gives 1920. The limits are checked before the cast, because
// converting an out-of-range double to int is undefined. A zero scale gives infinity and so the
// maximum, or, with a zero size, not-a-number and so 0.
int to_logical(double physical, double scale) {
  const double value = std::round(physical / scale);  // halves away from zero
  if (std::isnan(value)) return 0;
  if (value >= static_cast<double>(std::numeric_limits<std::int32_t>::max()))
    return std::numeric_limits<std::int32_t>::max();
  if (value <= static_cast<double>(std::numeric_limits<std::int32_t>::min()))
    return std::numeric_limits<std::int32_t>::min();
  return static_cast<int>(value);
}

// A missing folder, an absent file or an image that does not decode each returns quietly, which
// leaves the icon set earlier in place.
void set_window_icon(framework::AppHandle& app, framework::Window& window) {
  const auto dir = app.resource_dir();
  if (dir.empty()) return;
  std::ifstream in(dir / "resources" / "icon.png", std::ios::binary);
  if (!in) return;
  std::stringstream buffer;
  buffer << in.rdbuf();
  const std::string bytes = buffer.str();
  auto image = app.backend().decode_image(
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  if (image) window.set_icon(*image);
}

}  // namespace

// Adds the slash between origin and path only when the path lacks one. A vendor text "a:b/c" is
// appended as vendor=a%3Ab%2Fc.
std::string main_window_url(const std::string& page_path, const char* vendor_url) {
  std::string url = std::string(framework::kPageOrigin) + (page_path.starts_with("/") ? "" : "/") + page_path;
  if (vendor_url == nullptr || *vendor_url == '\0') return url;
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string encoded;
  // The unsigned type matters: isalnum is undefined for negative values, and the shift below must
  // give an index from 0 to 15. A colon is 0x3A, so its halves 3 and 10 select "3" and "A".
  for (const unsigned char c : std::string_view(vendor_url)) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      encoded += static_cast<char>(c);
    } else {
      encoded += '%';
      encoded += kHex[c >> 4];
      encoded += kHex[c & 0xF];
    }
  }
  // A page path that already has a query gets "&", so its own parameters stay intact.
  return url + (url.find('?') == std::string::npos ? "?" : "&") + "vendor=" + encoded;
}

LogicalSize main_window_size(const std::optional<framework::Monitor>& monitor) {
  if (!monitor) return {1920, 1080};
  return {to_logical(monitor->width, monitor->scale_factor), to_logical(monitor->height, monitor->scale_factor)};
}

std::string main_window_init_script(bool updater_enabled) {
  const std::string indent(22, ' ');
  return "\n" + indent + "window.__ZENTIL__ ?" "?= {};\n" + indent + "window.__ZENTIL__.updaterEnabled = " +
         (updater_enabled ? "true" : "false") + ";\n" + std::string(20, ' ');
}

void setup_hook(framework::AppHandle& app, bool updater_enabled) {
  // The typed event list is empty: nothing to mount.
  register_agent_states(app);

  const LogicalSize size = main_window_size(app.backend().primary_monitor());
  const framework::WindowConfig* entry = app.config().find_window("main");
  if (entry == nullptr) framework::fatal("main window config missing");

  framework::WindowBuildOptions options;
  // A copy, so the size and decoration changes below do not alter the application's configuration.
  options.config = *entry;
  options.config.width = size.width;
  options.config.height = size.height;
  options.config.decorations = false;
  options.url = main_window_url(entry->url, std::getenv("ZENTIL_VENDOR_URL"));
  options.init_scripts.push_back(main_window_init_script(updater_enabled));
  if (auto key = speech_api_key()) options.init_scripts.push_back(speech_key_script(*key));
  options.additional_browser_args = kMainWindowBrowserArgs;

  std::string error;
  auto window = app.create_window(options, error);
  if (!window) framework::fatal("Failed to create window: " + error);
  // Set first as the fallback; the call below replaces it when the icon file can be read and
  // decoded.
  window->set_icon(app.context().default_icon);
  set_window_icon(app, *window);
  if (entry->visible) window->show();

  spawn_window_state_saver(app, *window);
  // The overlay title bar is drawn by the page; the window has no decorations to change.

  provisioning::ensure_enabled_providers();

  // The receiving end becomes managed state before the tasks get the sender, so a command waiting
  // for readiness can find the state by the time an outcome is sent.
  auto [sender, server_ready] = make_server_ready_channel();
  app.manage(std::make_shared<ServerState>(nullptr, server_ready));
  start_agent_tasks(app, std::move(sender));
}

}  // namespace zentil::app
