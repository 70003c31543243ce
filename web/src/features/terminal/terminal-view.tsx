// One emulator bound to one PTY over the agent server's WebSocket. The view saves its screen
// when it goes and replays it when it comes back.
import { onCleanup, onMount } from "solid-js"
import type { FitAddon, Terminal as GhosttyTerminal } from "ghostty-web"
import { showToast } from "../../ui/toast"
import { getTerminalColors, monoFontFamily, terminalKeyAction, terminalSocketUrl } from "./terminal-options"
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

export interface TerminalViewProps {
  record: TerminalRecord
  server: string
  directory: string
  password?: string | null
  font?: string
  class?: string
  resize: (size: { cols: number; rows: number }) => Promise<unknown>
  onConnectError?: (error: unknown) => void
  onCleanup?: (record: TerminalRecord) => void
  t: (key: string) => string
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

export function TerminalView(props: TerminalViewProps) {
  let container!: HTMLDivElement
  const dark = typeof matchMedia === "function" && matchMedia("(prefers-color-scheme: dark)").matches
  const colors = getTerminalColors(dark)
  const releases: (() => void)[] = []
  let alive = true
  let reported = false
  let term: GhosttyTerminal | undefined
  let socket: WebSocket | undefined

  const report = (error: unknown) => {
    if (!alive || reported) return
    reported = true
    props.onConnectError?.(error)
  }
  const socketOpen = () => socket?.readyState === WebSocket.OPEN

  onMount(() => {
    void (async () => {
      try {
        const core = await loadGhostty()
        const instance = await instantiate(core)
        if (!alive) return
        const module = core.module
        const ws = new WebSocket(terminalSocketUrl(props.server, props.record.id, props.directory, props.password))
        socket = ws
        releases.push(() => {
          if (ws.readyState === WebSocket.OPEN || ws.readyState === WebSocket.CONNECTING) ws.close(1000)
        })
        const emulator = new module.Terminal({
          cursorBlink: true,
          cursorStyle: "bar",
          fontSize: 14,
          fontFamily: monoFontFamily(props.font),
          allowTransparency: true,
          theme: colors,
          scrollback: 10000,
          ghostty: instance,
        })
        term = emulator
        releases.push(() => emulator.dispose())
        const fit: FitAddon = new module.FitAddon()
        emulator.loadAddon(fit)
        emulator.open(container)
        // Window checks and benchmarks read the screen through the view element.
        Object.defineProperty(container, "emulator", { value: emulator, configurable: true })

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

        const record = props.record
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

        const sizes = emulator.onResize(({ cols, rows }) => {
          if (socketOpen()) void props.resize({ cols, rows }).catch(() => {})
        })
        const data = emulator.onData((text) => {
          if (socketOpen()) ws.send(text)
        })
        releases.push(() => {
          sizes.dispose()
          data.dispose()
        })

        ws.onopen = () => void props.resize({ cols: emulator.cols, rows: emulator.rows }).catch(() => {})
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
        emulator.focus()
      } catch (error) {
        if (!alive) return
        showToast({
          variant: "error",
          title: props.t("terminal.connectionLost.title"),
          description: error instanceof Error && error.message ? error.message : props.t("terminal.connectionLost.description"),
        })
        report(error)
      }
    })()
  })

  onCleanup(() => {
    alive = false
    if (term) {
      let buffer = ""
      try {
        buffer = serializeTerminal(term as never, { foreground: hexColor(colors.foreground), background: hexColor(colors.background) })
      } catch {
        buffer = ""
      }
      const scrollback = term.buffer.normal.length - term.rows
      // The first visible line: the emulator counts its scroll position up from the bottom.
      const scrollY = Math.max(0, Math.round(scrollback - term.getViewportY()))
      props.onCleanup?.({ ...props.record, buffer, rows: term.rows, cols: term.cols, scrollY })
    }
    for (const release of releases.reverse()) {
      try {
        release()
      } catch {
        // a half-built view releases what it has
      }
    }
  })

  return (
    <div
      ref={container}
      data-component="terminal"
      data-prevent-autofocus=""
      tabIndex={-1}
      class={props.class}
      style={{
        "background-color": colors.background,
        padding: "12px 24px",
        "font-family": "monospace",
        "user-select": "text",
        height: "100%",
        width: "100%",
        "box-sizing": "border-box",
        overflow: "hidden",
      }}
    />
  )
}
