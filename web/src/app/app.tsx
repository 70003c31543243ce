// The page's root: sign-in, then the agent server's readiness, then the key hand-over, then the
// application. Each step's failure still leads on to the next; see the gates for their views.
import { createEffect, createSignal, onCleanup, onMount, Show } from "solid-js"
import { commands as nativeCommands } from "../bridge/commands"
import { invoke as invokeNative } from "../bridge/invoke"
import { isDesktop, listen } from "../bridge/ipc"
import { createAgentConnection, SERVER_RESTARTED_EVENT } from "../context/agent-connection"
import { PlatformProvider } from "../context/platform"
import { PythonSetupBanner } from "../features/python"
import { AuthGate, handOverKey, onSignedIn, type AuthDeps, type Invoke, type SignInResult } from "../features/auth"
import type { AuthLog } from "../features/auth/deps"
import { webviewZoom, WindowControlsCorner } from "../features/titlebar"
import type { ServerReadyData } from "../bridge/commands"
import { t as desktopT } from "../i18n/desktop"
import { createPlatform, type Platform, type PlatformOptions } from "../platform/platform"
import { Splash } from "../ui/basics"
import { AppInterface } from "./app-interface"
import { AppBaseProviders } from "./providers"
import { ServerGate } from "./server-gate"

declare global {
  interface Window {
    __AGENTRY__?: { deepLinks?: string[]; serverPassword?: string }
  }
}

export interface DesktopRootProps {
  /** Sign-in dependencies (storage, vendor services, bridge). */
  authDeps?: AuthDeps
  ensureReady?: () => Promise<ServerReadyData>
  makePlatform?: (options: PlatformOptions) => Platform
  invoke?: Invoke
  log?: AuthLog
}

/** Opens links marked "external-link" with the system's handler instead of inside the page. */
export function externalLinkHandler(open: (url: string) => void) {
  return (event: MouseEvent) => {
    const target = event.target
    if (!(target instanceof Element)) return
    const link = target.closest("a.external-link")
    const href = link?.getAttribute("href")
    if (!href) return
    event.preventDefault()
    open(href)
  }
}

export function DesktopRoot(props: DesktopRootProps) {
  const log = props.log ?? console
  const invoke: Invoke = props.invoke ?? invokeNative
  const [pending, setPending] = createSignal<SignInResult | null>(null)
  const [configured, setConfigured] = createSignal(false)

  // The shell's agent server; its address and password change when the shell restarts it.
  const connection = createAgentConnection({
    ensureReady: props.ensureReady ?? nativeCommands.ensureServerReady,
    onRestarted: isDesktop() ? (handler) => listen(SERVER_RESTARTED_EVENT, (event) => handler(event.payload)) : undefined,
  })
  onCleanup(() => connection.dispose())
  const password = () => connection.data()?.password ?? null
  const serverUrl = () => connection.data()?.url ?? null

  const options: PlatformOptions = { password, serverUrl, webviewZoom, t: desktopT }
  const platform: Platform = (props.makePlatform ?? createPlatform)(options)

  // The help menu's "Python 环境" raises the banner's input for a moment.
  const [pythonForced, setPythonForced] = createSignal(false)
  platform.showPythonSetup ??= () => {
    setPythonForced(true)
    setTimeout(() => setPythonForced(false), 100)
  }

  // The terminal's WebSocket reads the password from the page-global object.
  createEffect(() => {
    if (!connection.data()) return
    ;(window.__AGENTRY__ ??= {}).serverPassword = password() ?? undefined
  })

  onMount(() => {
    const onClick = externalLinkHandler((url) => platform.openLink(url))
    document.addEventListener("click", onClick)
    onCleanup(() => document.removeEventListener("click", onClick))
  })

  // Once per sign-in result, as soon as the server's address is known. The platform's fetch
  // carries the server's credentials: a server we started refuses requests without them.
  createEffect(() => {
    const result = pending()
    const url = serverUrl()
    if (!result || !url || !result.apiKey) return
    setPending(null)
    const fetch = (input: string, init?: RequestInit) => platform.fetch(new Request(input, init))
    void handOverKey(result, url, fetch, log).finally(() => setConfigured(true))
  })

  const onConfigReady = (result: SignInResult) => {
    onSignedIn(result, invoke, log)
    setPending(result)
  }

  return (
    <AuthGate deps={props.authDeps} onConfigReady={onConfigReady} chrome={() => <WindowControlsCorner />}>
      <PlatformProvider value={platform}>
        <AppBaseProviders>
          <ServerGate connection={connection}>
            {(data) => (
              <Show
                when={configured()}
                fallback={
                  <div data-component="handover-wait" class="relative flex h-full w-full items-center justify-center bg-background-base">
                    <Splash class="animate-pulse opacity-50" />
                    <WindowControlsCorner />
                  </div>
                }
              >
                <AppInterface defaultUrl={data().url} defaultKey={data()} onDefaultServerLost={() => void connection.recheck()} />
                <Show when={isDesktop()}>
                  <PythonSetupBanner forceShow={pythonForced} />
                </Show>
              </Show>
            )}
          </ServerGate>
        </AppBaseProviders>
      </PlatformProvider>
    </AuthGate>
  )
}
