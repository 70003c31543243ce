import { createSignal, onCleanup, Show, type JSX } from "solid-js"
import { Portal } from "solid-js/web"
import { useLanguage } from "../../context/language"
import { IconButton } from "../../ui/button"
import { mainWindow } from "../../bridge/window"
import { isMac } from "./os"
import { WindowControls } from "./window-controls"
import { webviewZoom } from "./zoom"
import "./titlebar.css"

const INTERACTIVE =
  "button, a, input, textarea, select, option, [role='button'], [role='menuitem'], [contenteditable]:not([contenteditable='false'])"

/** Moves the window on a primary-button press anywhere in the title bar except on its controls. */
export function startWindowDrag(event: MouseEvent) {
  if (event.button !== 0 || event.buttons !== 1) return
  const target = event.target
  if (!(target instanceof Element) || target.closest(INTERACTIVE)) return
  event.preventDefault()
  void mainWindow.startDragging().catch(() => {})
}

type Zone = "left" | "center" | "right"

// The mount points of the title bar on screen, so pages can fill them whichever renders first.
const zones = {
  left: createSignal<HTMLElement>(),
  center: createSignal<HTMLElement>(),
  right: createSignal<HTMLElement>(),
}

function mountPoint(zone: Zone) {
  return (element: HTMLElement) => {
    const [current, set] = zones[zone]
    set(element)
    onCleanup(() => {
      if (current() === element) set(undefined)
    })
  }
}

export type TitlebarProps = {
  /** Opens or closes the sidebar drawer of narrow windows; without it there is no menu button. */
  onToggleMenu?: () => void
}

/**
 * The title bar of the frameless main window: three drag zones, each with a mount point
 * ("agentry-titlebar-left", "-center", "-right") where pages put their own controls.
 */
export function Titlebar(props: TitlebarProps) {
  const { t } = useLanguage()
  const zoom = () => webviewZoom() || 1
  return (
    <header
      data-component="titlebar"
      data-zentil-drag-region=""
      data-os={isMac() ? "macos" : "other"}
      style={isMac() ? { "min-height": `${40 / zoom()}px` } : undefined}
      onMouseDown={startWindowDrag}
    >
      <div data-slot="titlebar-left" data-zentil-drag-region="">
        <Show when={isMac()}>
          {/* room for the system's window buttons, the same size at any zoom */}
          <div data-slot="titlebar-window-buttons-space" style={{ width: `${72 / zoom()}px` }} />
        </Show>
        <Show when={props.onToggleMenu}>
          {(toggle) => (
            <div data-slot="titlebar-menu">
              <IconButton
                icon="menu"
                variant="ghost"
                data-action="toggle-menu"
                aria-label={t("sidebar.menu.toggle")}
                onClick={() => toggle()()}
              />
            </div>
          )}
        </Show>
        <div id="agentry-titlebar-left" data-slot="titlebar-mount" ref={mountPoint("left")} />
      </div>
      <div id="agentry-titlebar-center" data-slot="titlebar-center" data-zentil-drag-region="" ref={mountPoint("center")} />
      <div data-slot="titlebar-right" data-zentil-drag-region="">
        <div id="agentry-titlebar-right" data-slot="titlebar-mount" ref={mountPoint("right")} />
        <Show when={!isMac()}>
          <div data-slot="titlebar-controls-space" />
          <WindowControls />
        </Show>
      </div>
    </header>
  )
}

/** Shows its children in a zone of the title bar, while the bar is shown. */
export function TitlebarMount(props: { zone: Zone; children: JSX.Element }) {
  return <Show when={zones[props.zone][0]()}>{(element) => <Portal mount={element()}>{props.children}</Portal>}</Show>
}
