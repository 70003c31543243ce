import { render } from "@solidjs/testing-library"
import { onCleanup } from "solid-js"
import { describe, expect, it, vi } from "vitest"
import { memoryStore } from "./record-store"
import { ServerKey, ServerProvider, useServer } from "./server"
import { fakeServer } from "./test-support"

describe("ServerProvider and ServerKey", () => {
  it("show the application once a server is active and rebuild it when the server changes", async () => {
    const api = fakeServer({ "GET /global/health": () => ({ healthy: true }) })
    const mounts: string[] = []
    let server!: ReturnType<typeof useServer>
    function Probe() {
      server = useServer()
      const url = server.url()
      mounts.push(`+${url}`)
      onCleanup(() => mounts.push(`-${url}`))
      return <p>{url}</p>
    }
    const view = render(() => (
      <ServerProvider defaultUrl="127.0.0.1:4096" store={memoryStore()} fetch={api.fetch}>
        <ServerKey>
          <Probe />
        </ServerKey>
      </ServerProvider>
    ))
    await vi.waitFor(() => expect(view.container.textContent).toBe("http://127.0.0.1:4096"))
    server.add("http://other:1")
    expect(view.container.textContent).toBe("http://other:1")
    expect(mounts).toEqual(["+http://127.0.0.1:4096", "-http://127.0.0.1:4096", "+http://other:1"])
    view.unmount()
  })
})
