#pragma once

// A native window with its web view, as the rest of the program sees it. Implemented by the GTK
// backend; every method is called on the main thread.

#include "framework/image.h"

#include <functional>
#include <optional>
#include <string>

namespace zentil::framework {

enum class WindowEventKind {
  Resized,
  Moved,
  Focused,
  CloseRequested,
  Destroyed,
  ScaleFactorChanged,
  ThemeChanged,
  DragDrop,
  // The process that ran the page ended; the view shows nothing live until it loads again.
  PageCrashed,
};

struct WindowEvent {
  WindowEventKind kind;
};

// Outer position in physical pixels of the screen, inner size in logical units.
struct WindowGeometry {
  std::optional<int> x;
  std::optional<int> y;
  int width = 0;
  int height = 0;
  bool maximized = false;
  bool minimized = false;
  bool visible = false;
  bool fullscreen = false;
  bool decorated = false;
};

struct Monitor {
  std::string name;
  int x = 0;  // physical pixels
  int y = 0;
  int width = 0;
  int height = 0;
  double scale_factor = 1.0;
};

class Window {
 public:
  virtual ~Window() = default;
  virtual std::string label() const = 0;

  // Handlers are kept until the window is destroyed, then released.
  virtual void add_event_handler(std::function<void(const WindowEvent&)> handler) = 0;

  virtual WindowGeometry geometry() const = 0;
  virtual void set_size(int width, int height) = 0;
  virtual void set_position(int x, int y) = 0;
  virtual void set_maximized(bool maximized) = 0;
  virtual void set_fullscreen(bool fullscreen) = 0;
  virtual bool is_visible() const = 0;
  virtual void show() = 0;
  virtual bool set_focus() = 0;
  virtual bool unminimize() = 0;
  virtual void close() = 0;
  virtual bool set_icon(const Image& icon) = 0;

  // Further controls the page asks for. A window that cannot do one answers false.
  virtual bool is_focused() const { return false; }
  virtual bool minimize() { return false; }
  // Lets the user move the window with the pointer button that is down now.
  virtual bool start_dragging() { return false; }
  // The web view's zoom factor (1 is 100 %).
  virtual bool set_zoom(double) { return false; }

  virtual std::string url() const = 0;
  virtual void reload() = 0;
  // Runs script in the page's main frame; fire and forget.
  virtual void eval_script(const std::string& script) = 0;
};

}  // namespace zentil::framework
