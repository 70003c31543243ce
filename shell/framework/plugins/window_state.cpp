/*
 * Remembers the frame and state of each window by label and restores them when a window with that
 * label is created. The plugin loads the store from a JSON file at setup, updates it in memory
 * when a window moves, resizes or is asked to close, and writes it at exit; save_window_state does
 * the same capture and write on request. Flags choose which properties are captured and applied.
 * The store's map is guarded by its mutex, which is not held during disk work.
 */
#include "framework/plugins/window_state.h"

#include <chrono>
#include <fstream>
#include <iostream>
#include <sstream>

#include "zentil/common/atomic_write.h"

namespace zentil::framework::plugins {
namespace {

using namespace state_flags;

// A failure to create the folder is not reported here; the result depends on the write itself.
bool write_atomically(const std::filesystem::path& file, const std::string& text) {
  std::error_code ec;
  std::filesystem::create_directories(file.parent_path(), ec);
  return write_atomic(file, text).has_value();
}

}  // namespace

nlohmann::json window_states_to_json(const WindowStateMap& states) {
  nlohmann::json out = nlohmann::json::object();
  for (const auto& [label, r] : states) {
    nlohmann::json j = {{"width", r.width},         {"height", r.height},       {"maximized", r.maximized},
                        {"visible", r.visible},     {"decorated", r.decorated}, {"fullscreen", r.fullscreen}};
    // Without a known position both keys are left out, and the reader accepts a position just when
    // both are present.
    if (r.has_position) {
      j["x"] = r.x;
      j["y"] = r.y;
    }
    out[label] = j;
  }
  return out;
}

std::optional<WindowStateMap> window_states_from_json(const std::string& text) {
  // Parsing without exceptions yields a discarded value for broken text, which is not an object
  // and so gives nullopt. The text {} is valid and gives an empty map.
  auto j = nlohmann::json::parse(text, nullptr, false);
  if (!j.is_object()) return std::nullopt;
  WindowStateMap out;
  for (const auto& [label, v] : j.items()) {
    if (!v.is_object()) continue;
    auto integer = [&](const char* key) -> std::optional<int> {
      auto it = v.find(key);
      if (it == v.end() || !it->is_number_integer()) return std::nullopt;
      const auto n = it->get<long long>();
      // The bounds make the cast to int lossless and leave room for the later sums of position and
      // size.
      if (n < -1000000 || n > 1000000) return std::nullopt;
      return static_cast<int>(n);
    };
    auto flag = [&](const char* key, bool fallback) {
      auto it = v.find(key);
      return it != v.end() && it->is_boolean() ? it->get<bool>() : fallback;
    };
    WindowStateRecord r;
    auto w = integer("width"), h = integer("height");
    // A record without a usable size is dropped, while the other windows in the file are still
    // read.
    if (!w || !h || *w <= 0 || *h <= 0) continue;
    r.width = *w;
    r.height = *h;
    auto x = integer("x"), y = integer("y");
    if (x && y) {
      r.x = *x;
      r.y = *y;
      r.has_position = true;
    }
    r.maximized = flag("maximized", false);
    r.visible = flag("visible", true);
    r.decorated = flag("decorated", true);
    r.fullscreen = flag("fullscreen", false);
    out[label] = r;
  }
  return out;
}

// Starts from the previous record so that whatever is not captured now keeps its old value. Size
// and position are taken from a normal frame alone: a window of 1000 by 700 that is then maximized
// keeps 1000 by 700 with maximized set, and so has a normal size to return to at the next start.
WindowStateRecord capture_window_state(const WindowGeometry& g, std::uint32_t flags,
                                       const WindowStateRecord& previous) {
  WindowStateRecord r = previous;
  const bool normal_frame = !g.maximized && !g.fullscreen && !g.minimized;
  if ((flags & kSize) && normal_frame && g.width > 0 && g.height > 0) {
    r.width = g.width;
    r.height = g.height;
  }
  if ((flags & kPosition) && normal_frame && g.x && g.y) {
    r.x = *g.x;
    r.y = *g.y;
    r.has_position = true;
  }
  if (flags & kMaximized) r.maximized = g.maximized;
  if (flags & kVisible) r.visible = g.visible;
  if (flags & kDecorations) r.decorated = g.decorated;
  if (flags & kFullscreen) r.fullscreen = g.fullscreen;
  return r;
}

// The saved size is logical and is scaled by each monitor's factor before comparing. Any overlap
// is enough: at scale 1, a window 800 wide at x = -700 reaches x = 100 and still shows on a
// monitor starting at 0, if it also overlaps vertically. Merely touching an edge does not count.
bool fits_some_monitor(const WindowStateRecord& r, const std::vector<Monitor>& monitors) {
  for (const auto& m : monitors) {
    const int w = static_cast<int>(r.width * m.scale_factor);
    const int h = static_cast<int>(r.height * m.scale_factor);
    const bool overlaps = r.x < m.x + m.width && r.x + w > m.x && r.y < m.y + m.height && r.y + h > m.y;
    if (overlaps) return true;
  }
  return false;
}

void WindowStateStore::load() {
  std::ifstream in(file_, std::ios::binary);
  // A file that cannot be opened, as on a first start, leaves the store empty without a message.
  if (!in) return;
  std::stringstream buffer;
  buffer << in.rdbuf();
  auto parsed = window_states_from_json(buffer.str());
  if (parsed) {
    std::lock_guard lock(mutex_);
    states_ = std::move(*parsed);
    return;
  }
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  // The next save replaces the unreadable file, so a copy is kept first; state.json at second
  // 1700000000 becomes state.json.bak-1700000000.
  const auto backup = file_.parent_path() / (file_.filename().string() + ".bak-" + std::to_string(seconds));
  std::error_code ec;
  std::filesystem::copy_file(file_, backup, std::filesystem::copy_options::overwrite_existing, ec);
  std::cout << "⚠️ " << file_.filename().string() << " could not be read; the window starts with its default "
            << "size" << (ec ? std::string() : " and the file was kept as " + backup.filename().string()) << std::endl;
}

std::optional<WindowStateRecord> WindowStateStore::get(const std::string& label) const {
  std::lock_guard lock(mutex_);
  auto it = states_.find(label);
  if (it == states_.end()) return std::nullopt;
  return it->second;
}

void WindowStateStore::capture(Window& window, std::uint32_t flags) {
  // The geometry is read before the lock is taken, so the window is not queried while the store is
  // held.
  const auto geometry = window.geometry();
  std::lock_guard lock(mutex_);
  const auto label = window.label();
  auto it = states_.find(label);
  states_[label] = capture_window_state(geometry, flags, it == states_.end() ? WindowStateRecord{} : it->second);
}

bool WindowStateStore::save() const {
  std::string text;
  {
    std::lock_guard lock(mutex_);
    // The text is built under the lock and written after it, so captures do not wait for the disk.
    text = window_states_to_json(states_).dump();
  }
  return write_atomically(file_, text);
}

bool save_window_state(const AppHandle& app, std::uint32_t flags) {
  // Without the plugin's store there is nothing to save, and the caller gets false.
  auto store = app.try_state<WindowStateStore>();
  if (!store) return false;
  for (auto& window : app.windows()) store->capture(*window, flags);
  return store->save();
}

void WindowStatePlugin::setup(AppHandle& app) {
  auto store = std::make_shared<WindowStateStore>(app.app_data_dir() / file_name_, flags_);
  // Loading comes before the store is handed to the application, so whoever fetches it finds the
  // saved states in it.
  store->load();
  app.manage(store);
}

void WindowStatePlugin::on_window_created(AppHandle& app, Window& window) {
  auto store = app.try_state<WindowStateStore>();
  if (!store) return;
  auto saved = store->get(window.label());
  if (!saved) return;
  // The normal frame is restored first; maximized and fullscreen then apply to a window that
  // already has its saved size and place.
  if (flags_ & kSize) window.set_size(saved->width, saved->height);
  if ((flags_ & kPosition) && saved->has_position) {
    // A monitor may have been unplugged since the last run, and the window would then open out of
    // sight.
    if (fits_some_monitor(*saved, app.backend().monitors())) {
      window.set_position(saved->x, saved->y);
    } else {
      std::cout << "⚠️ the saved place of window " << window.label()
                << " is on no connected monitor; it opens at the default place" << std::endl;
    }
  }
  if ((flags_ & kMaximized) && saved->maximized) window.set_maximized(true);
  if ((flags_ & kFullscreen) && saved->fullscreen) window.set_fullscreen(true);
}

void WindowStatePlugin::on_event(AppHandle& app, const RunEvent& event) {
  auto store = app.try_state<WindowStateStore>();
  if (!store) return;
  if (event.kind == RunEventKind::WindowEvent) {
    const auto kind = event.window_event.kind;
    if (kind == WindowEventKind::Moved || kind == WindowEventKind::Resized ||
        kind == WindowEventKind::CloseRequested) {
      // Captured in memory alone, since moving and resizing can raise many events; the file is
      // written at exit.
      if (auto window = app.get_window(event.window_label)) store->capture(*window, flags_);
    }
  } else if (event.kind == RunEventKind::Exit) {
    // A last capture picks up changes that raised none of the events above, for windows that still
    // exist.
    for (auto& window : app.windows()) store->capture(*window, flags_);
    store->save();
  }
}

}  // namespace zentil::framework::plugins
