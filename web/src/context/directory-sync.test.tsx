import { render } from "@solidjs/testing-library"
import { createSignal } from "solid-js"
import { describe, expect, it, vi } from "vitest"
import { GlobalSDKProvider } from "./global-sdk"
import { GlobalSyncProvider, useGlobalSync } from "./global-sync"
import { SyncProvider, useSync } from "./directory-sync"
import { memoryTargets } from "./record-store"
import { SDKProvider } from "./sdk"
import { eventStream, fakeServer } from "./test-support"

describe("SyncProvider", () => {
  it("follows the route's directory; a reply that arrives after the switch lands in the old directory only", async () => {
    const stream = eventStream()
    let release!: () => void
    const gate = new Promise<void>((resolve) => (release = resolve))
    const server = fakeServer({
      "GET /global/event": () => stream.response(),
      "GET /global/health": () => ({ healthy: true }),
      "GET /session/ses_1/diff": async ({ directory }) => {
        await gate
        return [{ file: `${directory}/a.txt` }]
      },
    })
    const [directory, setDirectory] = createSignal("/w/one")
    let sync!: ReturnType<typeof useSync>
    let global!: ReturnType<typeof useGlobalSync>
    function Probe() {
      sync = useSync()
      global = useGlobalSync()
      return <p>{sync.data.path.directory || "ready"}</p>
    }
    const view = render(() => (
      <GlobalSDKProvider url={server.url} fetch={server.fetch}>
        <GlobalSyncProvider persist={memoryTargets()} toast={() => {}} t={(k) => k} log={() => {}}>
          <SDKProvider directory={directory()}>
            <SyncProvider>
              <Probe />
            </SyncProvider>
          </SDKProvider>
        </GlobalSyncProvider>
      </GlobalSDKProvider>
    ))
    await vi.waitFor(() => expect(view.container.textContent).toBe("ready"))
    const loading = sync.session.diff("ses_1")
    setDirectory("/w/two")
    release()
    await loading
    const one = global.child("/w/one", { bootstrap: false })[0]
    const two = global.child("/w/two", { bootstrap: false })[0]
    expect(one.session_diff.ses_1).toEqual([{ file: "/w/one/a.txt" }])
    expect(two.session_diff.ses_1).toBeUndefined()
    expect(sync.data).toBe(two)
    view.unmount()
    stream.end()
  })
})
