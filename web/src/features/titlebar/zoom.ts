import { createSignal } from "solid-js"
import { invoke } from "../../bridge/invoke"
import { isMac } from "./os"

export const ZOOM_MIN = 0.2
export const ZOOM_MAX = 10
const ZOOM_STEP = 0.2

// The web view's zoom factor: 1 at every page load, never stored.
const [zoom, setZoom] = createSignal(1)

/** Getter of the current zoom factor, as the platform object exposes it. */
export const webviewZoom = zoom

// Rounded to one decimal, so repeated steps never drift (0.2 + 0.2 + 0.2 stays 0.6).
const tidy = (value: number) => Math.round(Math.min(ZOOM_MAX, Math.max(ZOOM_MIN, value)) * 10) / 10

/** The factor after a zoom key, or undefined for a key that does not zoom. */
export function nextZoom(current: number, key: string): number | undefined {
  switch (key) {
    case "-":
      return tidy(current - ZOOM_STEP)
    case "=":
    case "+":
      return tidy(current + ZOOM_STEP)
    case "0":
      return 1
    default:
      return undefined
  }
}

/** Keyboard zoom: the platform modifier with "-", "=", "+" or "0". The key event goes on as usual. */
export function handleZoomKey(event: KeyboardEvent) {
  const held = isMac() ? event.metaKey : event.ctrlKey
  if (!held) return
  const next = nextZoom(zoom(), event.key)
  if (next === undefined) return
  setZoom(next)
  invoke("plugin:webview|set_webview_zoom", { label: "main", value: next }).catch(() => {})
}

let installed = false

/** Installs the zoom listener for the page's life; later calls do nothing. */
export function installZoomListener() {
  if (installed || typeof window === "undefined") return
  installed = true
  window.addEventListener("keydown", handleZoomKey)
}

/** Tests only. */
export function resetZoomForTests() {
  setZoom(1)
}
