import { afterEach, describe, expect, it, vi } from "vitest"
import { memoryStore } from "./record-store"
import { checkHealth, createServerStore, normalizeServerUrl, projectsKey, serverDisplayName } from "./server-store"
import { fakeServer } from "./test-support"

describe("server URLs", () => {
  it.each([
    ["localhost:4096", "http://localhost:4096"],
    ["http://localhost:4096", "http://localhost:4096"],
    ["  localhost:4096/ ", "http://localhost:4096"],
    ["http://localhost:4096//", "http://localhost:4096"],
    ["HTTP://Host:1", "http://HTTP://Host:1"],
    ["https://x.example/", "https://x.example"],
    ["   ", undefined],
  ])("normalize %j → %s", (input, url) => {
    expect(normalizeServerUrl(input)).toBe(url)
  })

  it.each([
    ["http://localhost:4096", "local", "localhost:4096"],
    ["http://127.0.0.1:9999", "local", "127.0.0.1:9999"],
    ["https://remote.example:443", "https://remote.example:443", "remote.example:443"],
    ["", "", ""],
  ])("%s has projects key %s and name %s", (url, key, name) => {
    expect(projectsKey(url)).toBe(key)
    expect(serverDisplayName(url)).toBe(name)
  })
})

const DEFAULT = "http://127.0.0.1:4096"
const stores: { dispose(): void }[] = []
afterEach(() => {
  stores.splice(0).forEach((s) => s.dispose())
  vi.useRealTimers()
})

function setup(stored?: unknown, check = async (_url: string) => true) {
  const store = memoryStore(stored ? { server: stored } : {})
  const server = createServerStore({ defaultUrl: `${DEFAULT}/`, store, check })
  stores.push(server)
  return { server, store }
}

describe("server list", () => {
  it("starts on the default server whatever was active, and adding it keeps the list unchanged", async () => {
    const { server, store } = setup({ list: ["http://other:1"], projects: {}, lastProject: {} })
    expect(server.ready()).toBe(false)
    await server.loaded
    expect([server.ready(), server.url()]).toEqual([true, DEFAULT])
    server.add("http://other:1")
    expect(server.url()).toBe("http://other:1")
    server.add("127.0.0.1:4096")
    expect([server.url(), server.list()]).toEqual([DEFAULT, ["http://other:1"]])
    server.add(" new:2 ")
    expect(server.list()).toEqual(["http://other:1", "http://new:2"])
    expect((store.data.server as { list: string[] }).list).toEqual(["http://other:1", "http://new:2"])
  })

  it("removing the active server falls back to the first listed, then to the default", async () => {
    const { server } = setup({ list: ["http://a:1", "http://b:1"] })
    await server.loaded
    server.setActive("a:1")
    server.remove("http://a:1")
    expect(server.url()).toBe("http://b:1")
    server.remove("b:1")
    expect([server.url(), server.list()]).toEqual([DEFAULT, []])
  })

  it("follows a restarted default server to its new address while it is active, and leaves a server the user chose", async () => {
    const { server } = setup()
    await server.loaded
    server.projects.open("/w")
    const first = server.connection()
    server.replaceDefault("127.0.0.1:5000")
    expect([server.url(), server.isDefault()]).toEqual(["http://127.0.0.1:5000", true])
    expect(server.projects.list().map((p) => p.worktree)).toEqual(["/w"])
    // the same address again (a new password): a new connection all the same
    const second = server.connection()
    server.replaceDefault("http://127.0.0.1:5000")
    expect(new Set([first, second, server.connection()]).size).toBe(3)
    server.add("http://other:1")
    server.replaceDefault("127.0.0.1:6000")
    expect([server.url(), server.isDefault()]).toEqual(["http://other:1", false])
    server.remove("http://other:1")
    expect(server.url()).toBe("http://127.0.0.1:6000")
  })

  it("keeps open projects per projects key, shared by all local ports", async () => {
    const { server } = setup()
    await server.loaded
    server.projects.open("/w/a")
    server.projects.open("/w/b")
    server.projects.open("/w/a")
    server.projects.collapse("/w/a")
    server.projects.move("/w/a", 1)
    server.projects.touch("/w/a")
    expect(server.projects.list()).toEqual([
      { worktree: "/w/b", expanded: true },
      { worktree: "/w/a", expanded: false },
    ])
    server.setActive("localhost:5000")
    expect(server.projects.list().map((p) => p.worktree)).toEqual(["/w/b", "/w/a"])
    expect(server.projects.last()).toBe("/w/a")
    server.setActive("http://remote:1")
    expect(server.projects.list()).toEqual([])
    server.projects.close("/w/b")
    server.setActive(DEFAULT)
    server.projects.move("/w/b", 0)
    expect(server.projects.list().map((p) => p.worktree)).toEqual(["/w/b", "/w/a"])
  })
})

describe("server health", () => {
  it("checks at once, then every 10 s, and drops results for a server no longer active", async () => {
    vi.useFakeTimers()
    const checks: string[] = []
    const resolvers: ((v: boolean) => void)[] = []
    const { server } = setup(undefined, (url) => {
      checks.push(url)
      return new Promise((resolve) => resolvers.push(resolve))
    })
    await server.loaded
    expect(checks).toEqual([DEFAULT])
    server.setActive("http://b:1")
    expect(server.healthy()).toBeUndefined()
    resolvers[0](false) // late answer for the old server
    resolvers[1](true)
    await vi.advanceTimersByTimeAsync(0)
    expect(server.healthy()).toBe(true)
    await vi.advanceTimersByTimeAsync(9_999)
    expect(checks).toHaveLength(2)
    await vi.advanceTimersByTimeAsync(1)
    expect(checks).toEqual([DEFAULT, "http://b:1", "http://b:1"])
  })

  it.each<[string, () => unknown, boolean]>([
    ["healthy true", () => ({ healthy: true }), true],
    ["healthy as text", () => ({ healthy: "true" }), false],
    ["error reply", () => new Response("no", { status: 500 }), false],
  ])("a reply with %s counts as %s", async (_name, reply, healthy) => {
    const srv = fakeServer({ "GET /global/health": reply })
    expect(await checkHealth(srv.url, srv.fetch)).toBe(healthy)
  })
})
