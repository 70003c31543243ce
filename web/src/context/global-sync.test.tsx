import { render } from "@solidjs/testing-library"
import { createRoot } from "solid-js"
import { describe, expect, it, vi } from "vitest"
import type { EventPayload } from "../client/events"
import { GlobalSDKProvider } from "./global-sdk"
import { createGlobalSync, GlobalSyncProvider, useGlobalSync } from "./global-sync"
import { memoryTargets } from "./record-store"
import { SDKProvider, useSDK } from "./sdk"
import { eventStream, fakeServer } from "./test-support"

describe("global sync providers", () => {
  it("refuse to run outside their owner or provider", () => {
    expect(() => createGlobalSync({} as never)).toThrow("GlobalSync must be created within owner")
    createRoot((dispose) => {
      expect(() => useGlobalSync()).toThrow("GlobalSync context must be used within a context provider")
      dispose()
    })
  })

  it("show the page once bootstrapped and keep the directory's store current from the event stream", async () => {
    const part = { id: "prt_1", sessionID: "ses_1", messageID: "msg_1", type: "text" }
    let fetched = 0
    const stream = eventStream()
    const server = fakeServer({
      "GET /global/event": () => stream.response(),
      "GET /global/health": () => ({ healthy: true }),
      "GET /path": () => ({ state: "", config: "", worktree: "", directory: "", home: "/h" }),
      "GET /global/config": () => ({}),
      "GET /project": () => [],
      "GET /provider": () => ({ all: [], connected: [], default: {} }),
      "GET /provider/auth": () => ({}),
      "GET /session/ses_1/message/msg_1": () => {
        fetched += 1
        return { info: { id: "msg_1", sessionID: "ses_1" }, parts: [{ ...part, text: "Hello" }] }
      },
    })
    let sync!: ReturnType<typeof useGlobalSync>
    const seen: Extract<EventPayload, { type: "session.status" }>[] = []
    function Probe() {
      sync = useGlobalSync()
      useSDK().event.on("session.status", (e) => seen.push(e))
      return <p>main view</p>
    }
    const view = render(() => (
      <GlobalSDKProvider url={server.url} fetch={server.fetch}>
        <GlobalSyncProvider persist={memoryTargets()} toast={() => {}} t={(k) => k} log={() => {}}>
          <SDKProvider directory="/w">
            <Probe />
          </SDKProvider>
        </GlobalSyncProvider>
      </GlobalSDKProvider>
    ))
    expect(view.container.textContent).toBe("")
    await vi.waitFor(() => expect(view.container.textContent).toBe("main view"))

    const [child] = sync.child("/w", { bootstrap: false })
    stream.send({ directory: "/w", payload: { type: "session.status", properties: { sessionID: "ses_1", status: { type: "busy" } } } })
    stream.send({ directory: "/w", payload: { type: "session.status", properties: { sessionID: "ses_1", status: { type: "idle" } } } })
    stream.send({ directory: "/other", payload: { type: "session.status", properties: { sessionID: "ses_2", status: { type: "busy" } } } })
    await vi.waitFor(() => expect(child.session_status.ses_1).toEqual({ type: "idle" }))
    expect(seen.at(-1)?.properties.status).toEqual({ type: "idle" })
    expect(seen.every((e) => e.properties.sessionID === "ses_1")).toBe(true)

    // Streamed text: a delta past the held text is dropped and the part fetched, later deltas go on from there.
    const partEvent = (properties: Record<string, unknown>) =>
      stream.send({ directory: "/w", payload: { type: "message.part.updated", properties } })
    partEvent({ part: { ...part, text: "He" } })
    await vi.waitFor(() => expect(child.part.msg_1?.[0].text).toBe("He"))
    partEvent({ part, delta: "lo", offset: 3 })
    await vi.waitFor(() => expect(child.part.msg_1[0].text).toBe("Hello"))
    partEvent({ part, delta: " world", offset: 5 })
    await vi.waitFor(() => expect(child.part.msg_1[0].text).toBe("Hello world"))
    expect(fetched).toBe(1)
    view.unmount()
    stream.end()
  })
})
