// The sign-in gate around a placeholder main view, with a recording stand-in of the desktop bridge.
import { render } from "solid-js/web"
import { AuthGate, createAuthDeps } from "../../src/features/auth"

type Call = { command: string; args?: Record<string, unknown> }
const calls: Call[] = []
const ready: unknown[] = []
const w = window as unknown as {
  __ZENTIL_IPC__: { invoke(command: string, args?: Record<string, unknown>): Promise<unknown> }
  __SIGNIN_TEST__: { calls: Call[]; ready: unknown[] }
}
w.__SIGNIN_TEST__ = { calls, ready }
w.__ZENTIL_IPC__ = {
  async invoke(command, args) {
    calls.push({ command, args })
    if (command === "setup_zentil_provider") return "✅ Zentil Provider 配置完成（Token 已更新）"
    return null
  },
}

render(
  () => (
    // The browser reaches the stand-in with its own fetch; the shell's native fetch is not here.
    <AuthGate deps={createAuthDeps({ fetch: (url, init) => fetch(url, init) })} onConfigReady={(result) => ready.push(result)}>
      <main data-testid="main-view">main view</main>
    </AuthGate>
  ),
  document.getElementById("root")!,
)
