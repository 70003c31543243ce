import { render } from "@solidjs/testing-library"
import { For, type JSX } from "solid-js"
import { describe, expect, it, vi } from "vitest"
import { GlobalSDKProvider } from "./global-sdk"
import { GlobalSyncProvider, useGlobalSync } from "./global-sync"
import { LayoutProvider, useLayout } from "./layout"
import { memoryTargets } from "./record-store"
import { ServerKey, ServerProvider, useServer } from "./server"
import { eventStream, fakeServer } from "./test-support"

function ActiveSDK(props: { fetch: typeof fetch; children?: JSX.Element }) {
  const server = useServer()
  return (
    <GlobalSDKProvider url={server.url()} fetch={props.fetch}>
      {props.children}
    </GlobalSDKProvider>
  )
}

describe("server-bound providers", () => {
  it("load the open project and show a session created on the server live", async () => {
    const stream = eventStream()
    const now = Date.now()
    const api = fakeServer({
      "GET /global/event": () => stream.response(),
      "GET /global/health": () => ({ healthy: true }),
      "GET /path": () => ({ state: "", config: "", worktree: "", directory: "", home: "/h" }),
      "GET /global/config": () => ({}),
      "GET /project": () => [{ id: "p1", worktree: "/w/app" }],
      "GET /provider": () => ({ all: [], connected: [], default: {} }),
      "GET /provider/auth": () => ({}),
      "GET /session": () => [{ id: "ses_2", directory: "/w/app", title: "first", time: { created: now, updated: now } }],
      "PATCH /project/p1": () => ({ id: "p1" }),
    })
    const persist = memoryTargets()
    persist.globalStore.set("server", { list: [], projects: { [api.url]: [{ worktree: "/w/app", expanded: true }] }, lastProject: {} })
    function Sidebar() {
      const layout = useLayout()
      const sync = useGlobalSync()
      return (
        <For each={layout.projects.list()}>
          {(project) => (
            <ul data-project={project.worktree}>
              <For each={sync.child(project.worktree, { bootstrap: false })[0].session}>{(s) => <li>{s.title}</li>}</For>
            </ul>
          )}
        </For>
      )
    }
    const view = render(() => (
      <ServerProvider defaultUrl={`${api.url.replace("http://", "")}`} store={persist.global} fetch={api.fetch}>
        <ServerKey>
          <ActiveSDK fetch={api.fetch}>
            <GlobalSyncProvider persist={persist} toast={() => {}} t={(k) => k} log={() => {}}>
              <LayoutProvider persist={persist}>
                <Sidebar />
              </LayoutProvider>
            </GlobalSyncProvider>
          </ActiveSDK>
        </ServerKey>
      </ServerProvider>
    ))
    await vi.waitFor(() => expect(view.container.textContent).toBe("first"))
    stream.send({
      directory: "/w/app",
      payload: { type: "session.created", properties: { info: { id: "ses_1", directory: "/w/app", title: "made with curl", time: { created: now + 1, updated: now + 1 } } } },
    })
    await vi.waitFor(() => expect(view.container.textContent).toBe("made with curlfirst"))
    view.unmount()
    stream.end()
  })
})
