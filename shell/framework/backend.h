#pragma once

// What the windowing toolkit provides to the framework. The only implementation lives in gtk/;
// everything else talks to this interface.

#include "framework/context.h"
#include "framework/notifier.h"
#include "framework/router.h"
#include "framework/window.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace zentil::framework {

struct BackendOptions {
  bool automation = false;  // a WebDriver server may attach to the main web view
  bool mock_capture = false;  // the engine's mock microphone and camera stand in for real ones
  std::filesystem::path web_data_dir;
  std::filesystem::path web_cache_dir;
  std::string app_name;
  std::string app_version;
  // Shows the page's own notifications on the desktop; none: the engine's default.
  std::shared_ptr<Notifier> notifier;
};

struct WindowBuildOptions {
  WindowConfig config;
  std::string url;  // absolute address to open
  // Scripts run before the page's own scripts on every load, in the top frame only.
  std::vector<std::string> init_scripts;
  // Browser-engine arguments asked for by the caller; engines without such arguments ignore them.
  std::string additional_browser_args;
};

// Receives a validated call from a page: the window's label and the request.
using PageMessageSink = std::function<void(Request)>;

class Backend {
 public:
  virtual ~Backend() = default;
  // False (with a reason) when the toolkit cannot start, e.g. without a display.
  virtual bool init(const AppContext& context, const BackendOptions& options, PageMessageSink sink,
                    std::string& error) = 0;
  virtual std::vector<Monitor> monitors() = 0;
  virtual std::optional<Monitor> primary_monitor() = 0;
  virtual std::shared_ptr<Window> create_window(const WindowBuildOptions& options,
                                                std::string& error) = 0;
  virtual std::optional<Image> decode_image(std::span<const std::uint8_t> bytes) = 0;
  // Thread-safe; runs `work` on the main thread later. False once the loop is gone.
  virtual bool invoke_on_main(std::function<void()> work) = 0;
  virtual void run_loop() = 0;
  virtual void quit_loop() = 0;
  // Main thread only; returns when the user closed the box.
  virtual void show_message_box(const std::string& title, const std::string& text) = 0;
};

std::unique_ptr<Backend> make_gtk_backend();

}  // namespace zentil::framework
