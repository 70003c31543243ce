// One emulator bound to one PTY over the agent server's WebSocket: the socket, the emulator and
// its add-ons, sizing, focus and copying, and their release. No component state: a view opens
// one in its element and disposes of it when it goes.
import type { FitAddon, Terminal as GhosttyTerminal } from "ghostty-web"
import { drawOnDemand } from "./draw-on-demand"
import { monoFontFamily, terminalKeyAction, terminalSocketUrl, type getTerminalColors } from "./terminal-options"
import { hexColor, serializeTerminal } from "./serialize"
import type { TerminalRecord } from "./terminal-state"

type GhosttyModule = typeof import("ghostty-web")
interface GhosttyCore {
  module: GhosttyModule
  wasm: WebAssembly.Module
}
let ghostty: Promise<GhosttyCore> | undefined

/** The emulator and its compiled core, loaded once per page; a failed load is tried again next time. */
export function loadGhostty(): Promise<GhosttyCore> {
  ghostty ??= (async () => {
    const [module, url] = await Promise.all([import("ghostty-web"), import("ghostty-web/ghostty-vt.wasm?url")])
    const wasm = await WebAssembly.compile(await (await fetch(url.default)).arrayBuffer())
    return { module, wasm }
  })().catch((error) => {
    ghostty = undefined
    throw error
  })
  return ghostty
}

// Each emulator gets its own instance of the core: instances sharing one memory hand a new
// terminal the pages a disposed one left behind, old screen contents included.
async function instantiate(core: GhosttyCore) {
  const instance: WebAssembly.Instance = await WebAssembly.instantiate(core.wasm, {
    env: {
      log: (pointer: number, length: number) => {
        const memory = instance.exports.memory as WebAssembly.Memory
        console.log("[ghostty-vt]", new TextDecoder().decode(new Uint8Array(memory.buffer, pointer, length)))
      },
    },
  })
  return new core.module.Ghostty(instance)
}

function copyText(text: string) {
  const area = document.createElement("textarea")
  area.value = text
  area.readOnly = true
  area.style.position = "fixed"
  area.style.opacity = "0"
  document.body.appendChild(area)
  area.select()
  let copied = false
  try {
    copied = document.execCommand("copy")
  } catch {
    copied = false
  }
  area.remove()
  if (!copied) void navigator.clipboard?.writeText(text).catch(() => {})
}

export interface TerminalSessionOptions {
  /** The element the emulator draws into. */
  container: HTMLElement
  /** The terminal, with the screen a previous view saved (if any) to replay. */
  record: TerminalRecord
  server: string
  directory: string
  password?: string | null
  font?: string
  colors: ReturnType<typeof getTerminalColors>
  /** Tells the server the terminal's size. */
  resize: (size: { cols: number; rows: number }) => Promise<unknown>
  /** The emulator or the socket could not start (before `onConnectError`). */
  onStartError?: (error: unknown) => void
  /** The first connection failure, once. */
  onConnectError?: (error: unknown) => void
}

/** The screen as it was when the terminal was closed, to replay in the next view. */
export type TerminalScreen = Pick<TerminalRecord, "buffer" | "rows" | "cols" | "scrollY">

export interface TerminalSession {
  /** Releases the socket, the emulator and its listeners; the screen it showed, if it had one. */
  dispose(): TerminalScreen | undefined
}

/** Opens the terminal in `options.container` as soon as the emulator has loaded. */
export function openTerminalSession(options: TerminalSessionOptions): TerminalSession {
  const { container, colors } = options
  const releases: (() => void)[] = []
  let alive = true
  let reported = false
  let term: GhosttyTerminal | undefined
  let socket: WebSocket | undefined

  const report = (error: unknown) => {
    if (!alive || reported) return
    reported = true
    options.onConnectError?.(error)
  }
  const socketOpen = () => socket?.readyState === WebSocket.OPEN

  function connect() {
    const ws = new WebSocket(terminalSocketUrl(options.server, options.record.id, options.directory, options.password))
    socket = ws
    releases.push(() => {
      if (ws.readyState === WebSocket.OPEN || ws.readyState === WebSocket.CONNECTING) ws.close(1000)
    })
    return ws
  }

  function createEmulator(module: GhosttyModule, instance: Awaited<ReturnType<typeof instantiate>>) {
    const emulator = new module.Terminal({
      cursorBlink: true,
      cursorStyle: "bar",
      fontSize: 14,
      fontFamily: monoFontFamily(options.font),
      allowTransparency: true,
      theme: colors,
      scrollback: 10000,
      ghostty: instance,
    })
    term = emulator
    releases.push(() => emulator.dispose())
    const fit: FitAddon = new module.FitAddon()
    emulator.loadAddon(fit)
    drawOnDemand(emulator)
    emulator.open(container)
    // Window checks and benchmarks read the screen through the view element.
    Object.defineProperty(container, "emulator", { value: emulator, configurable: true })
    return { emulator, fit }
  }

  function bindKeysAndFocus(emulator: GhosttyTerminal) {
    emulator.attachCustomKeyEventHandler((event) => {
      const action = terminalKeyAction(event)
      if (action === "copy" || action === "copy-if-selected") {
        if (event.type === "keydown" && emulator.hasSelection()) copyText(emulator.getSelection())
        return true
      }
      return action === "consume"
    })

    const textarea = emulator.textarea
    if (textarea) {
      const blink = (on: boolean) => (emulator.options.cursorBlink = on)
      const onFocus = () => blink(true)
      const onBlur = () => blink(false)
      textarea.addEventListener("focus", onFocus)
      textarea.addEventListener("blur", onBlur)
      releases.push(() => {
        textarea.removeEventListener("focus", onFocus)
        textarea.removeEventListener("blur", onBlur)
      })
    }
    const onPointerDown = () => {
      const focused = document.activeElement as HTMLElement | null
      if (focused && focused !== textarea && !container.contains(focused)) focused.blur()
      emulator.focus()
      setTimeout(() => emulator.textarea?.focus(), 0)
    }
    container.addEventListener("pointerdown", onPointerDown)
    releases.push(() => container.removeEventListener("pointerdown", onPointerDown))
  }

  // The saved screen first (at its old size), then the size of the element, kept as it changes.
  function restoreAndFit(emulator: GhosttyTerminal, fit: FitAddon) {
    const record = options.record
    if (record.buffer) {
      if (record.cols && record.rows) emulator.resize(record.cols, record.rows)
      emulator.write(record.buffer, () => {
        if (!alive) return
        if (record.scrollY !== undefined) emulator.scrollToLine(record.scrollY)
        fit.fit()
      })
    } else fit.fit()
    fit.observeResize()
    const onWindowResize = () => fit.fit()
    window.addEventListener("resize", onWindowResize)
    releases.push(() => window.removeEventListener("resize", onWindowResize))
  }

  function wire(emulator: GhosttyTerminal, ws: WebSocket) {
    const sizes = emulator.onResize(({ cols, rows }) => {
      if (socketOpen()) void options.resize({ cols, rows }).catch(() => {})
    })
    const data = emulator.onData((text) => {
      if (socketOpen()) ws.send(text)
    })
    releases.push(() => {
      sizes.dispose()
      data.dispose()
    })

    ws.onopen = () => void options.resize({ cols: emulator.cols, rows: emulator.rows }).catch(() => {})
    ws.onmessage = (event) => {
      if (!alive) return
      if (typeof event.data === "string") emulator.write(event.data)
      else if (event.data instanceof Blob) void event.data.arrayBuffer().then((b) => alive && emulator.write(new Uint8Array(b)))
      else if (event.data instanceof ArrayBuffer) emulator.write(new Uint8Array(event.data))
    }
    ws.onerror = (error) => {
      if (!alive || reported) return
      console.error("WebSocket error:", error)
      report(error)
    }
    ws.onclose = (event) => {
      if (!alive || event.code === 1000) return
      console.error("WebSocket closed abnormally: " + event.code)
      report(new Error("WebSocket closed abnormally: " + event.code))
    }
  }

  async function start() {
    try {
      const core = await loadGhostty()
      const instance = await instantiate(core)
      if (!alive) return
      const ws = connect()
      const { emulator, fit } = createEmulator(core.module, instance)
      bindKeysAndFocus(emulator)
      restoreAndFit(emulator, fit)
      wire(emulator, ws)
      emulator.focus()
    } catch (error) {
      if (!alive) return
      options.onStartError?.(error)
      report(error)
    }
  }

  function screen(emulator: GhosttyTerminal): TerminalScreen {
    let buffer = ""
    try {
      buffer = serializeTerminal(emulator as never, {
        foreground: hexColor(colors.foreground),
        background: hexColor(colors.background),
      })
    } catch {
      buffer = ""
    }
    const scrollback = emulator.buffer.normal.length - emulator.rows
    // The first visible line: the emulator counts its scroll position up from the bottom.
    const scrollY = Math.max(0, Math.round(scrollback - emulator.getViewportY()))
    return { buffer, rows: emulator.rows, cols: emulator.cols, scrollY }
  }

  void start()

  return {
    dispose() {
      alive = false
      const saved = term ? screen(term) : undefined
      for (const release of releases.reverse()) {
        try {
          release()
        } catch {
          // a half-built terminal releases what it has
        }
      }
      return saved
    },
  }
}
