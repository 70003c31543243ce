/*
 * Lets tests run code written against the Window and Backend interfaces and then read the public
 * fields to see what happened. The backend creates fake windows and keeps the newest one. Setters
 * change plain fields that the getters read back, and they raise no events; a test sends those
 * itself through fire(). Several calls just report success and leave the state as it was.
 */
#pragma once

// A scripted stand-in for the windowing toolkit: windows that record what was asked of them and
// a backend that records the windows it built.

#include "framework/backend.h"
#include "framework/window.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zentil::testing {

class FakeWindow : public framework::Window {
 public:
  explicit FakeWindow(std::string label) : label_(std::move(label)) {}
  std::string label() const override { return label_; }
  void add_event_handler(std::function<void(const framework::WindowEvent&)> h) override { handlers.push_back(h); }
  // Position and visibility keep the defaults of WindowGeometry: set_position discards its
  // arguments, and `shown` is reported by is_visible() alone.
  framework::WindowGeometry geometry() const override {
    framework::WindowGeometry g;
    g.maximized = maximized;
    g.minimized = minimized;
    g.width = width;
    g.height = height;
    g.decorated = decorated;
    return g;
  }
  void set_size(int w, int h) override {
    width = w;
    height = h;
  }
  void set_position(int, int) override {}
  void set_maximized(bool m) override { maximized = m; }
  void set_fullscreen(bool) override {}
  bool is_visible() const override { return shown; }
  void show() override { shown = true; }
  bool set_focus() override { return true; }
  // Reports success but leaves `minimized` as it is; a test that needs it cleared must set the
  // field itself.
  bool unminimize() override { return true; }
  void close() override {}
  bool set_icon(const framework::Image& image) override {
    icon = image;
    return true;
  }
  bool is_focused() const override { return focused; }
  bool minimize() override {
    minimized = true;
    return true;
  }
  bool set_zoom(double factor) override {
    zoom = factor;
    return true;
  }
  std::string url() const override { return {}; }
  void reload() override { ++reloads; }
  void eval_script(const std::string& script) override { scripts.push_back(script); }

  std::vector<std::function<void(const framework::WindowEvent&)>> handlers;
  void fire(framework::WindowEventKind kind) {
    // Iterates over a copy, because a handler may add another handler and so reallocate the
    // vector. The added one first hears the next event.
    auto copy = handlers;
    for (auto& h : copy) h(framework::WindowEvent{kind});
  }
  bool shown = false;
  bool focused = false, maximized = false, minimized = false;
  double zoom = 1.0;
  int reloads = 0;
  int width = 800, height = 600;
  bool decorated = false;
  std::vector<std::string> scripts;
  framework::Image icon;

 private:
  std::string label_;
};

class FakeBackend : public framework::Backend {
 public:
  bool init(const framework::AppContext&, const framework::BackendOptions&, framework::PageMessageSink,
            std::string&) override {
    return true;
  }
  // With no monitor set, the list is empty and primary_monitor() has no value, which mimics a
  // session without a display.
  std::vector<framework::Monitor> monitors() override { return monitor ? std::vector{*monitor} : std::vector<framework::Monitor>{}; }
  std::optional<framework::Monitor> primary_monitor() override { return monitor; }
  std::shared_ptr<framework::Window> create_window(const framework::WindowBuildOptions& options, std::string&) override {
    // Options pile up in `built`, one entry per call, whereas `window` is replaced each time. An
    // earlier window lives on only while someone else holds its shared pointer.
    built.push_back(options);
    window = std::make_shared<FakeWindow>(options.config.label);
    return window;
  }
  std::optional<framework::Image> decode_image(std::span<const std::uint8_t>) override { return std::nullopt; }
  // Work for the main thread runs at once when `run_posted` is set, else it is dropped.
  bool invoke_on_main(std::function<void()> work) override {
    // False tells the caller that the work was refused. When accepted, it runs on the calling
    // thread and has finished before this returns.
    if (!run_posted) return false;
    work();
    return true;
  }
  // Returns at once, so a test does not block here; quit requests are merely counted.
  void run_loop() override {}
  void quit_loop() override { ++quits; }
  void show_message_box(const std::string&, const std::string&) override {}

  std::optional<framework::Monitor> monitor;
  std::vector<framework::WindowBuildOptions> built;
  std::shared_ptr<FakeWindow> window;
  int quits = 0;
  bool run_posted = false;
};


}  // namespace zentil::testing
