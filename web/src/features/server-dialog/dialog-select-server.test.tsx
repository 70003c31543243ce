import { Route, Router, createMemoryHistory, MemoryRouter } from "@solidjs/router"
import { cleanup, fireEvent, screen } from "@solidjs/testing-library"
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest"
import { memoryStore } from "../../context/record-store"
import { ServerProvider, useServer } from "../../context/server"
import { mountContexts } from "../../testing/harness"
import { useDialog } from "../../ui/dialog-stack"
import { HEALTH_POLL_MS } from "./server-health"
import { DialogSelectServer } from "./dialog-select-server"

void Router

const toasts = vi.hoisted(() => [] as unknown[])
vi.mock("../../ui/toast", async (importOriginal) => ({
  ...(await importOriginal<typeof import("../../ui/toast")>()),
  showToast: (options: unknown) => (toasts.push(options), 0),
}))

beforeEach(() => {
  vi.stubGlobal("matchMedia", (q: string) => ({ media: q, matches: false, addEventListener() {}, removeEventListener() {} }))
})
afterEach(() => {
  cleanup()
  vi.useRealTimers()
  vi.unstubAllGlobals()
})

// Agent servers by host: a version answers healthy, null refuses the connection.
function servers(hosts: Record<string, string | null>) {
  const checks: string[] = []
  const fetch = (async (request: Request) => {
    const host = new URL(request.url).host
    checks.push(host)
    const version = hosts[host]
    if (version == null) throw new TypeError("connection refused")
    return Response.json({ healthy: true, version })
  }) as unknown as typeof globalThis.fetch
  return { hosts, checks, fetch }
}

async function open(hosts: Record<string, string | null>, list: string[], defaults: { get?: () => Promise<string | null>; set?: (url: string | null) => Promise<void> } = {}) {
  const net = servers(hosts)
  const store = memoryStore({ server: { list, projects: {}, lastProject: {} } })
  const history = createMemoryHistory()
  history.set({ value: "/somewhere" })
  let server!: ReturnType<typeof useServer>
  const setDefault = vi.fn(defaults.set ?? (async () => {}))
  const contexts = await mountContexts({
    platform: { fetch: net.fetch, getDefaultServerUrl: defaults.get ?? (async () => null), setDefaultServerUrl: setDefault },
    children: () => (
      <ServerProvider defaultUrl="127.0.0.1:4096" store={store} fetch={net.fetch}>
        <MemoryRouter history={history}>
          <Route
            path="*"
            component={() => {
              server = useServer()
              const dialog = useDialog()
              queueMicrotask(() => dialog.show(() => <DialogSelectServer />))
              return null
            }}
          />
        </MemoryRouter>
      </ServerProvider>
    ),
  })
  await screen.findByText("Servers")
  const rows = () => [...document.querySelectorAll<HTMLElement>('[data-slot="server-row"]')].map((r) => `${r.dataset.url} ${r.dataset.health}`)
  return { ...contexts, net, store, history, server: () => server, rows, setDefault }
}

describe("server dialog", () => {
  it("lists the current server first, then healthy, then unhealthy, with versions and the saved default", async () => {
    const d = await open({ "127.0.0.1:4096": "0.1.24", "good.test:1": "9.9.9", "bad.test:1": null }, ["http://bad.test:1", "http://good.test:1"], {
      get: async () => "good.test:1/",
    })
    await vi.waitFor(() =>
      expect(d.rows()).toEqual(["http://127.0.0.1:4096 healthy", "http://good.test:1 healthy", "http://bad.test:1 unhealthy"]),
    )
    const good = document.querySelector('[data-url="http://good.test:1"]')!
    expect(good.textContent).toContain("9.9.9")
    expect(good.querySelector('[data-slot="server-default"]')?.textContent).toBe("Default")
    expect(document.querySelector('[data-url="http://127.0.0.1:4096"] [data-slot="server-current"]')?.textContent).toBe("Current Server")
  })

  it("ignores a click on an unhealthy server and switches to a healthy one, going home", async () => {
    const d = await open({ "127.0.0.1:4096": "1", "good.test:1": "2", "bad.test:1": null }, ["http://bad.test:1", "http://good.test:1"])
    await vi.waitFor(() => expect(d.rows()).toContain("http://bad.test:1 unhealthy"))
    fireEvent.click(document.querySelector('[data-url="http://bad.test:1"]')!)
    expect(d.server().url()).toBe("http://127.0.0.1:4096")
    expect(document.querySelector('[data-component="server-dialog"]')).not.toBeNull()
    fireEvent.click(document.querySelector('[data-url="http://good.test:1"]')!)
    expect(d.server().url()).toBe("http://good.test:1")
    await vi.waitFor(() => expect(d.history.get()).toBe("/"))
  })

  it("keeps an unreachable address in the add row with an error, and adds a reachable one", async () => {
    const d = await open({ "127.0.0.1:4096": "1", "new.test:2": "3" }, [])
    fireEvent.click(document.querySelector('[data-action="server-add"]')!)
    const input = await vi.waitFor(() => document.querySelector<HTMLInputElement>('[data-slot="server-add"] input')!)
    fireEvent.input(input, { target: { value: "gone.test:9" } })
    fireEvent.keyDown(input, { key: "Enter" })
    await screen.findByText("Could not connect to server")
    expect(d.server().list()).toEqual([])
    fireEvent.input(input, { target: { value: "new.test:2" } })
    fireEvent.keyDown(input, { key: "Enter" })
    await vi.waitFor(() => expect(d.server().url()).toBe("http://new.test:2"))
    expect(d.history.get()).toBe("/")
    expect(d.server().list()).toEqual(["http://new.test:2"])
    await vi.waitFor(() => expect(document.querySelector('[data-component="server-dialog"]')).toBeNull())
  })

  it("checks a typed IPv4 address only once it looks complete", async () => {
    const d = await open({ "127.0.0.1:4096": "1" }, [])
    fireEvent.click(document.querySelector('[data-action="server-add"]')!)
    const input = await vi.waitFor(() => document.querySelector<HTMLInputElement>('[data-slot="server-add"] input')!)
    const before = d.net.checks.length
    fireEvent.input(input, { target: { value: "192" } })
    fireEvent.input(input, { target: { value: "1921" } })
    expect(d.net.checks.length).toBe(before)
    fireEvent.input(input, { target: { value: "1921." } })
    await vi.waitFor(() => expect(d.net.checks.length).toBe(before + 1))
  })

  it("re-checks every server every 10 s while open", async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true })
    const d = await open({ "127.0.0.1:4096": "1", "flaky.test:1": "2" }, ["http://flaky.test:1"])
    await vi.waitFor(() => expect(d.rows()).toContain("http://flaky.test:1 healthy"))
    d.net.hosts["flaky.test:1"] = null
    await vi.advanceTimersByTimeAsync(HEALTH_POLL_MS)
    await vi.waitFor(() => expect(d.rows()).toContain("http://flaky.test:1 unhealthy"))
  })

  const menu = async (url: string, action: string) => {
    const trigger = document.querySelector(`[data-url="${url}"] [data-action="server-menu"]`)!
    fireEvent.keyDown(trigger, { key: "Enter" })
    const item = await vi.waitFor(() => {
      const found = document.querySelector<HTMLElement>(`[data-action="${action}"]`)
      if (!found) throw new Error(`no ${action} in the menu`)
      return found
    })
    fireEvent.keyDown(item, { key: "Enter" })
  }

  it("editing the current server to a healthy address keeps the new one active and drops the old", async () => {
    const d = await open({ "127.0.0.1:4096": "1", "old.test:1": "1", "moved.test:1": "2" }, ["http://old.test:1"])
    d.server().setActive("http://old.test:1")
    await vi.waitFor(() => expect(d.rows()[0]).toBe("http://old.test:1 healthy"))
    await menu("http://old.test:1", "server-edit")
    const input = await vi.waitFor(() => document.querySelector<HTMLInputElement>('[data-slot="server-edit"] input')!)
    fireEvent.input(input, { target: { value: "moved.test:1" } })
    fireEvent.keyDown(input, { key: "Enter" })
    await vi.waitFor(() => expect(d.server().url()).toBe("http://moved.test:1"))
    expect(d.server().list()).toEqual(["http://moved.test:1"])
  })

  it("a failed default change shows the error and keeps the saved default", async () => {
    const d = await open({ "127.0.0.1:4096": "1" }, [], { set: async () => Promise.reject(new Error("store is read-only")) })
    await vi.waitFor(() => expect(d.rows()).toEqual(["http://127.0.0.1:4096 healthy"]))
    await menu("http://127.0.0.1:4096", "server-default")
    await vi.waitFor(() => expect(toasts).toContainEqual(expect.objectContaining({ title: "Request failed", description: "store is read-only" })))
    expect(d.setDefault).toHaveBeenCalledWith("http://127.0.0.1:4096")
    expect(document.querySelector('[data-slot="server-default"]')).toBeNull()
  })
})
