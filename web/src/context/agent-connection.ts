// The agent server the shell runs for the page: its address and password, replaced when the shell
// restarts a crashed server. The page asks `ensure_server_ready` at start and again when its event
// stream is lost; the shell also announces a restarted server with "agent-server-restarted".
// An error text from the shell (a second crash within a minute) is the start-failure state.
import { createSignal } from "solid-js"
import type { ServerReadyData } from "../bridge/commands"
import type { Unlisten } from "../bridge/ipc"

export const SERVER_RESTARTED_EVENT = "agent-server-restarted"

export type ConnectionState =
  | { status: "loading" }
  | { status: "ready"; data: ServerReadyData }
  | { status: "failed"; error: unknown }

export type AgentConnection = ReturnType<typeof createAgentConnection>

function readyData(value: unknown): ServerReadyData | undefined {
  if (!value || typeof value !== "object") return undefined
  const { url, password } = value as { url?: unknown; password?: unknown }
  if (typeof url !== "string" || !url) return undefined
  return { url, password: typeof password === "string" ? password : null }
}

export function createAgentConnection(options: {
  ensureReady: () => Promise<ServerReadyData>
  /** Calls the handler with each "agent-server-restarted" payload. */
  onRestarted?: (handler: (payload: unknown) => void) => Promise<Unlisten>
}) {
  const [state, setState] = createSignal<ConnectionState>({ status: "loading" })
  let asking: Promise<void> | undefined
  let disposed = false

  // A new address or password replaces the data; the same data again changes nothing, so a
  // recheck against a healthy server does not rebuild the page.
  const adopt = (value: unknown) => {
    const data = readyData(value)
    if (!data || disposed) return
    const current = state()
    if (current.status === "ready" && current.data.url === data.url && current.data.password === data.password) return
    setState({ status: "ready", data })
  }

  /** Asks the shell for the current server (the gate asks first); one question at a time. */
  const recheck = (): Promise<void> =>
    (asking ??= options
      .ensureReady()
      .then(adopt, (error: unknown) => {
        if (!disposed) setState({ status: "failed", error })
      })
      .finally(() => (asking = undefined)))

  const unlisten = options.onRestarted?.(adopt).catch(() => undefined)

  return {
    state,
    data: (): ServerReadyData | undefined => {
      const current = state()
      return current.status === "ready" ? current.data : undefined
    },
    recheck,
    dispose() {
      disposed = true
      void unlisten?.then((stop) => stop?.())
    },
  }
}
