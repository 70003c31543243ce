// Window-level behaviours of the desktop page: keyboard zoom, "zentil://" open-project links,
// the title bar with its window controls, and the macOS application menu.

import { listenForDeepLinks } from "./deep-links"
import { readOsType } from "./os"
import { installZoomListener } from "./zoom"

export { Titlebar, TitlebarMount, startWindowDrag, type TitlebarProps } from "./titlebar"
export { WindowControls, WindowControlsCorner } from "./window-controls"
export { webviewZoom, nextZoom, handleZoomKey, installZoomListener } from "./zoom"
export { osType, isMac, readOsType, type OsType } from "./os"
export {
  DEEP_LINK_EVENT,
  emitDeepLinks,
  listenForDeepLinks,
  parseDeepLink,
  handleDeepLinks,
  drainDeepLinks,
  useDeepLinks,
  isLocalServer,
  type DeepLinkEventDetail,
  type DeepLinkTarget,
} from "./deep-links"
export { createMenu, installCli, appMenu, type MenuItem, type MenuOptions } from "./menu"

/**
 * The start-up part of the page's module: learn the system, listen for zoom keys and for
 * deep links. Call it once before rendering; the application menu is built separately with
 * `createMenu`, which needs the updater flow.
 */
export function startWindowServices() {
  void readOsType()
  installZoomListener()
  void listenForDeepLinks()
}
