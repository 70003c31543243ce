// The window plugin: the commands the title bar, notifications and focus handling use, on the
// main window.

import { invoke } from "./ipc"

const call = <T>(command: string) => invoke<T>(`plugin:window|${command}`, { label: "main" })

export const mainWindow = {
  isFocused: () => call<boolean>("is_focused"),
  isMaximized: () => call<boolean>("is_maximized"),
  isMinimized: () => call<boolean>("is_minimized"),
  show: () => call<null>("show"),
  unminimize: () => call<null>("unminimize"),
  setFocus: () => call<null>("set_focus"),
  startDragging: () => call<null>("start_dragging"),
  minimize: () => call<null>("minimize"),
  maximize: () => call<null>("maximize"),
  toggleMaximize: () => call<null>("toggle_maximize"),
  close: () => call<null>("close"),
}
