// The window plugin: the commands the title bar, notifications and focus handling use, on the
// main window.

import { invoke } from "./invoke"

const main = { label: "main" }

export const mainWindow = {
  isFocused: () => invoke("plugin:window|is_focused", main),
  isMaximized: () => invoke("plugin:window|is_maximized", main),
  isMinimized: () => invoke("plugin:window|is_minimized", main),
  show: () => invoke("plugin:window|show", main),
  unminimize: () => invoke("plugin:window|unminimize", main),
  setFocus: () => invoke("plugin:window|set_focus", main),
  startDragging: () => invoke("plugin:window|start_dragging", main),
  minimize: () => invoke("plugin:window|minimize", main),
  maximize: () => invoke("plugin:window|maximize", main),
  toggleMaximize: () => invoke("plugin:window|toggle_maximize", main),
  close: () => invoke("plugin:window|close", main),
}
