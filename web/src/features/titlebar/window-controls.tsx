import { createSignal, onCleanup, onMount, Show } from "solid-js"
import { useLanguage } from "../../context/language"
import { label } from "./labels"
import { mainWindow } from "../../bridge/window"
import { isMac } from "./os"

// Minimise, maximise/restore and close for the frameless main window. macOS draws its own
// window buttons, so there the container stays empty.

const glyphs = {
  minimize: "M2 6h8",
  maximize: "M2.5 2.5h7v7h-7z",
  restore: "M4.5 2.5h5v5M2.5 4.5h5v5h-5z",
  close: "M2.5 2.5l7 7M9.5 2.5l-7 7",
}

function useLanguageOrNone() {
  try {
    return useLanguage()
  } catch {
    return undefined
  }
}

function Glyph(props: { path: string }) {
  return (
    <svg width="12" height="12" viewBox="0 0 12 12" fill="none" stroke="currentColor" stroke-width="1" aria-hidden="true">
      <path d={props.path} />
    </svg>
  )
}

export function WindowControls() {
  // The sign-in page comes before the language context; its labels are then the English ones.
  const t = useLanguageOrNone()?.t
  const [maximized, setMaximized] = createSignal(false)
  // One question at a time: a window being resized fires many resize events.
  let asking = false
  let askAgain = false
  const refresh = async () => {
    if (asking) return void (askAgain = true)
    asking = true
    do {
      askAgain = false
      const value = await mainWindow.isMaximized().catch(() => undefined)
      if (value !== undefined) setMaximized(value === true)
    } while (askAgain)
    asking = false
  }

  onMount(() => {
    void refresh()
    // maximising and restoring, also by the window manager, resize the page
    const onResize = () => void refresh()
    window.addEventListener("resize", onResize)
    onCleanup(() => window.removeEventListener("resize", onResize))
  })

  const run = (command: () => Promise<unknown>) => () => void command().catch(() => {})

  return (
    <div data-component="window-controls" data-zentil-window-controls="" data-maximized={maximized() ? "" : undefined}>
      <Show when={!isMac()}>
        <button type="button" data-slot="window-control" data-action="minimize" aria-label={label(t, "titlebar.window.minimize")} onClick={run(mainWindow.minimize)}>
          <Glyph path={glyphs.minimize} />
        </button>
        <button
          type="button"
          data-slot="window-control"
          data-action="toggle-maximize"
          aria-label={label(t, maximized() ? "titlebar.window.restore" : "titlebar.window.maximize")}
          onClick={() => void mainWindow.toggleMaximize().then(refresh, () => {})}
        >
          <Glyph path={maximized() ? glyphs.restore : glyphs.maximize} />
        </button>
        <button type="button" data-slot="window-control" data-action="close" aria-label={label(t, "titlebar.window.close")} onClick={run(mainWindow.close)}>
          <Glyph path={glyphs.close} />
        </button>
      </Show>
    </div>
  )
}

/** The window controls in the top-right corner of a full-screen view shown before the frame exists. */
export function WindowControlsCorner() {
  return (
    <div data-component="window-controls-corner">
      <WindowControls />
    </div>
  )
}
