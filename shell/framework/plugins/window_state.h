#pragma once

// Window state: size, position and the maximized, visible, decorated and fullscreen flags of each
// window, kept in a JSON file in the application data folder. Restored when a window is created,
// kept current from the window's events, and written on exit and whenever asked.

#include "framework/app.h"
#include "framework/plugin.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace zentil::framework::plugins {

namespace state_flags {
inline constexpr std::uint32_t kSize = 1;
inline constexpr std::uint32_t kPosition = 2;
inline constexpr std::uint32_t kMaximized = 4;
inline constexpr std::uint32_t kVisible = 8;
inline constexpr std::uint32_t kDecorations = 16;
inline constexpr std::uint32_t kFullscreen = 32;
}  // namespace state_flags

struct WindowStateRecord {
  int width = 0;
  int height = 0;
  int x = 0;
  int y = 0;
  bool has_position = false;
  bool maximized = false;
  bool visible = true;
  bool decorated = true;
  bool fullscreen = false;
};

using WindowStateMap = std::map<std::string, WindowStateRecord>;

nlohmann::json window_states_to_json(const WindowStateMap& states);
// Entries that are not usable are left out; nullopt when the text is not a JSON object.
std::optional<WindowStateMap> window_states_from_json(const std::string& text);

// The part of `geometry` that `flags` selects, laid over `previous`. A maximized or fullscreen
// window keeps the size and position it had before, so restoring brings back the normal frame.
WindowStateRecord capture_window_state(const WindowGeometry& geometry, std::uint32_t flags,
                                       const WindowStateRecord& previous);

// True when a window at the record's place overlaps one of `monitors`.
bool fits_some_monitor(const WindowStateRecord& record, const std::vector<Monitor>& monitors);

class WindowStateStore {
 public:
  WindowStateStore(std::filesystem::path file, std::uint32_t flags) : file_(std::move(file)), flags_(flags) {}
  const std::filesystem::path& file() const { return file_; }
  std::uint32_t flags() const { return flags_; }

  // Reads the file; a file that does not parse is kept as "<name>.bak-<seconds>" and ignored.
  void load();
  std::optional<WindowStateRecord> get(const std::string& label) const;
  void capture(Window& window, std::uint32_t flags);
  // Writes every known window atomically. False on failure (the old file then stays).
  bool save() const;

 private:
  mutable std::mutex mutex_;
  std::filesystem::path file_;
  std::uint32_t flags_;
  WindowStateMap states_;
};

// Captures every open window with `flags` and writes the file; main thread only.
bool save_window_state(const AppHandle& app, std::uint32_t flags);

class WindowStatePlugin : public Plugin {
 public:
  explicit WindowStatePlugin(std::uint32_t flags, std::string file_name = ".window-state.json")
      : flags_(flags), file_name_(std::move(file_name)) {}
  std::string name() const override { return "window-state"; }
  void setup(AppHandle& app) override;
  void on_window_created(AppHandle& app, Window& window) override;
  void on_event(AppHandle& app, const RunEvent& event) override;

 private:
  std::uint32_t flags_;
  std::string file_name_;
};

}  // namespace zentil::framework::plugins
