#pragma once

// The set-up step once the event loop runs: managed states, the main window and the start-up
// tasks.

#include "framework/app.h"

#include <optional>
#include <string>

namespace zentil::app {

struct LogicalSize {
  int width = 0;
  int height = 0;
};

// The monitor's full size in physical pixels divided by its scale factor, rounded half away from
// zero and clamped to the 32-bit range (not-a-number gives 0); 1920 x 1080 without a monitor.
LogicalSize main_window_size(const std::optional<framework::Monitor>& monitor);

// Run before the page's own scripts on every load of the main frame.
std::string main_window_init_script(bool updater_enabled);

// The main window's address: the configured page, and with a vendor address (ZENTIL_VENDOR_URL,
// e.g. a loopback stand-in of the vendor's services) that address percent-encoded as the page's
// "vendor" query parameter. Null or empty leaves the address as configured.
std::string main_window_url(const std::string& page_path, const char* vendor_url);

// Browser arguments asked of the main window. WebKit takes none; loopback bypasses proxies
// through the network session instead.
inline constexpr const char* kMainWindowBrowserArgs =
    "--proxy-bypass-list=<-loopback> --disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection";

// The set-up step: managed states, the main window, the window-state saver, the agent
// configuration check, readiness and the start-up tasks. Runs once on the main thread.
void setup_hook(framework::AppHandle& app, bool updater_enabled);

}  // namespace zentil::app
