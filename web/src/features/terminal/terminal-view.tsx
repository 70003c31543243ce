// The element of one terminal: the terminal itself (terminal-session.ts) is opened when the
// view mounts and disposed of when it goes, handing back its screen to replay next time.
import { onCleanup, onMount } from "solid-js"
import { showToast } from "../../ui/toast"
import { getTerminalColors } from "./terminal-options"
import { openTerminalSession, type TerminalSession } from "./terminal-session"
import type { TerminalRecord } from "./terminal-state"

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

export function TerminalView(props: TerminalViewProps) {
  let container!: HTMLDivElement
  const dark = typeof matchMedia === "function" && matchMedia("(prefers-color-scheme: dark)").matches
  const colors = getTerminalColors(dark)
  let session: TerminalSession | undefined

  onMount(() => {
    session = openTerminalSession({
      container,
      record: props.record,
      server: props.server,
      directory: props.directory,
      password: props.password,
      font: props.font,
      colors,
      resize: (size) => props.resize(size),
      onStartError: (error) =>
        showToast({
          variant: "error",
          title: props.t("terminal.connectionLost.title"),
          description:
            error instanceof Error && error.message ? error.message : props.t("terminal.connectionLost.description"),
        }),
      onConnectError: (error) => props.onConnectError?.(error),
    })
  })

  onCleanup(() => {
    const screen = session?.dispose()
    if (screen) props.onCleanup?.({ ...props.record, ...screen })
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
