#pragma once

// "plugin:window|…": focus and visibility of the page's window (is_focused, show, unminimize,
// set_focus, minimize, maximize, unmaximize, toggle_maximize, internal_toggle_maximize,
// is_maximized, is_minimized, is_visible, is_fullscreen, close, start_dragging, title, scale_factor),
// its size (set_size in logical or physical units, inner_size in physical pixels) and is_decorated.

#include "framework/app.h"

namespace zentil::framework::plugins {

void register_window_commands(const AppHandle& app);

}  // namespace zentil::framework::plugins
