// Waits for the agent server the shell starts: a loading view while waiting,
// the start-failure report with a restart button when it failed, else the
// children with the server's URL and password (which change when the shell
// restarts a crashed server; see context/agent-connection.ts).
import { Match, onCleanup, Switch, type Accessor, type JSX } from "solid-js"
import { createAgentConnection, type AgentConnection } from "../context/agent-connection"
import { t } from "../i18n/desktop"
import { commands, type ServerReadyData } from "../bridge/commands"
import { formatError, isInitError } from "../features/error-page"
import { WindowControlsCorner } from "../features/titlebar"
import { processPlugin } from "../platform/plugins"
import { Splash } from "../ui/basics"

export function errorMessage(error: unknown, unknown: string): string {
  if (error === undefined || error === null) return unknown
  if (typeof error === "string") return error
  if (error instanceof Error) return error.message
  if (typeof error === "object" && typeof (error as { message?: unknown }).message === "string")
    return (error as { message: string }).message
  return String(error)
}

/** The start-up failure in words: the agent server's structured errors through the error chain. */
export function failureText(error: unknown): string {
  if (isInitError(error)) return formatError(error, t)
  return errorMessage(error, t("error.chain.unknown") ?? "Unknown error")
}

/** Ends our server, then relaunches the application; both steps swallow their failures. */
export async function restartApp(native = { killSidecar: commands.killSidecar, restart: processPlugin.restart }) {
  await native.killSidecar().catch(() => {})
  await native.restart().catch(() => {})
}

export function ServerGate(props: {
  children: (data: Accessor<ServerReadyData>) => JSX.Element
  /** The connection to follow; without one the gate asks `ensureReady` once. */
  connection?: AgentConnection
  ensureReady?: () => Promise<ServerReadyData>
  restart?: () => Promise<void>
}) {
  const connection = props.connection ?? createAgentConnection({ ensureReady: props.ensureReady ?? commands.ensureServerReady })
  if (!props.connection) onCleanup(() => connection.dispose())
  if (connection.state().status === "loading") void connection.recheck()
  const failure = () => {
    const state = connection.state()
    return state.status === "failed" ? state : undefined
  }
  const restart = () => (props.restart ?? restartApp)()
  return (
    <Switch
      fallback={
        <div data-component="server-gate" data-state="loading" class="relative flex h-full w-full items-center justify-center bg-background-base">
          <Splash class="animate-pulse opacity-50" />
          <WindowControlsCorner />
        </div>
      }
    >
      <Match when={failure()}>
        <div
          data-component="server-gate"
          data-state="failed"
          class="relative flex h-full w-full flex-col items-center justify-center gap-4 bg-background-base px-6"
        >
          <h1 class="text-16-semibold">{t("desktop.error.serverStartFailed.title")}</h1>
          <p class="max-w-[36rem] text-center text-12-regular opacity-70">{t("desktop.error.serverStartFailed.description")}</p>
          <div data-slot="report" class="max-h-[16rem] w-full max-w-[48rem] overflow-auto rounded border bg-background-base p-3">
            <pre class="whitespace-pre-wrap break-words text-[11px]">{failureText(failure()?.error)}</pre>
          </div>
          <button type="button" data-slot="restart" class="rounded px-4 py-2 bg-surface-interactive-base text-text-on-interactive-base" onClick={() => void restart()}>
            {t("error.page.action.restart")}
          </button>
          <WindowControlsCorner />
        </div>
      </Match>
      <Match when={connection.data()}>{(data) => props.children(data)}</Match>
    </Switch>
  )
}
