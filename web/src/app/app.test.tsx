import { cleanup, fireEvent, render, screen } from "@solidjs/testing-library"
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest"
import { eventStream, fakeServer, HttpError } from "../context/test-support"
import { AUTH_STORAGE_KEY } from "../features/auth"
import { memoryStorage, quietLog, scriptedVendor, testDeps } from "../features/auth/test-support"
import type { ServerReadyData } from "../bridge/commands"
import { createPlatform, withServerAuth, type Platform, type PlatformOptions } from "../platform/platform"
import { resetStorageForTests } from "../platform/storage"
import { scriptedInvoke } from "../testing/scripted-invoke"
import { DesktopRoot, externalLinkHandler } from "./app"

const NOW = 1_700_000_000_000
const storedRecord = (token: string) =>
  JSON.stringify({ username: "alice", token, loginTime: NOW, providerID: "zentil-backend" })

type Sent = { line: string; authorization: string | null; body: string }

/** An agent server with what the main view reads at start, recording the hand-over requests. */
function agentServer(options: { put?: () => unknown } = {}) {
  const stream = eventStream()
  const api = fakeServer({
    "GET /global/event": () => stream.response(),
    "GET /global/health": () => ({ healthy: true }),
    "GET /path": () => ({ state: "", config: "", worktree: "", directory: "", home: "/home/alice" }),
    "GET /global/config": () => ({}),
    "GET /project": () => [],
    "GET /provider": () => ({ all: [], connected: [], default: {} }),
    "GET /provider/auth": () => ({}),
    "PUT /auth/zentil-backend": options.put ?? (() => true),
    "POST /global/dispose": () => true,
  })
  const sent: Sent[] = []
  const makePlatform = (opts: PlatformOptions): Platform => ({
    ...createPlatform(opts),
    async fetch(input, init) {
      const [i, n] = withServerAuth(input, init, opts.password(), opts.serverUrl())
      const request = new Request(i, n)
      const path = new URL(request.url).pathname
      if (path === "/auth/zentil-backend" || path === "/global/dispose")
        sent.push({ line: `${request.method} ${path}`, authorization: request.headers.get("authorization"), body: await request.clone().text() })
      return api.fetch(request)
    },
  })
  return { api, stream, sent, makePlatform }
}

function start(options: { stored?: string; put?: () => unknown; ready?: () => Promise<ServerReadyData> }) {
  const server = agentServer({ put: options.put })
  const invoked: string[] = []
  const storage = memoryStorage(options.stored ? { [AUTH_STORAGE_KEY]: options.stored } : {})
  const vendor = scriptedVendor({
    "GET /wechat-api/api/wechat/qrcode": () => ({ scene: "s", url: "u" }),
    "POST /newapi/api/user/login": () => ({ success: true, data: { id: 42 } }),
    "POST /newapi/api/token/": () => ({ success: true }),
    "GET /newapi/api/token/": () => ({ success: true, data: [{ id: 2, user_id: 42, key: "sk-fresh", name: "Zentil Auto Token", remain_quota: 1 }] }),
  })
  const invoke = scriptedInvoke((command) => {
    invoked.push(command)
    return command === "preinstall_skills" ? 0 : null
  })
  const authDeps = testDeps({ fetch: vendor.fetch, storage, now: () => NOW, invoke })
  const ensureReady = vi.fn(
    options.ready ??
      (async () => {
        invoked.push("ensure_server_ready")
        return { url: server.api.url, password: "run-secret" }
      }),
  )
  const log = quietLog()
  render(() => <DesktopRoot authDeps={authDeps} ensureReady={ensureReady} makePlatform={server.makePlatform} invoke={invoke} log={log} />)
  return { ...server, invoked, ensureReady, log }
}

const mainView = () => vi.waitFor(() => expect(document.querySelector('[data-component="home"]')).not.toBeNull())

describe("start-up", () => {
  beforeEach(() => {
    resetStorageForTests()
    localStorage.setItem("agentry.global.dat:onboarding", JSON.stringify({ onboarded: true, demoMode: false }))
    history.replaceState(null, "", "/")
    delete window.__AGENTRY__
  })
  afterEach(cleanup)

  it("signed in: server gate, then the key hand-over with the server's credentials, then the main view", async () => {
    const run = start({ stored: storedRecord("sk-stored") })
    await mainView()
    expect(run.invoked.slice(0, 3)).toEqual(["setup_zentil_provider", "preinstall_skills", "ensure_server_ready"])
    expect(run.sent.map((s) => s.line)).toEqual(["PUT /auth/zentil-backend", "POST /global/dispose"])
    expect(JSON.parse(run.sent[0].body)).toEqual({ type: "api", key: "sk-stored" })
    expect(run.sent.every((s) => s.authorization === `Basic ${btoa("agentry:run-secret")}`)).toBe(true)
    expect(window.__AGENTRY__?.serverPassword).toBe("run-secret")
    run.stream.end()
  })

  it("signed out: the sign-in page, and nothing starts before the sign-in succeeds", async () => {
    const run = start({})
    await screen.findByRole("tab", { name: "账号登录" })
    await new Promise((resolve) => setTimeout(resolve, 20))
    expect(run.invoked).toEqual(["clear_zentil_auth"])
    expect(run.ensureReady).not.toHaveBeenCalled()

    fireEvent.click(screen.getByRole("tab", { name: "账号登录" }))
    fireEvent.input(screen.getByPlaceholderText("输入用户名"), { target: { value: "alice" } })
    fireEvent.input(screen.getByPlaceholderText("输入密码"), { target: { value: "secret-pass" } })
    fireEvent.click(screen.getByRole("checkbox"))
    fireEvent.submit(screen.getByPlaceholderText("输入密码").closest("form")!)

    await mainView()
    // the server start and the skills start together once the sign-in went through
    expect(run.invoked.slice(0, 2)).toEqual(["clear_zentil_auth", "setup_zentil_provider"])
    expect(run.invoked.slice(2).sort()).toEqual(["ensure_server_ready", "preinstall_skills"])
    expect(run.sent.map((s) => s.line)).toEqual(["PUT /auth/zentil-backend", "POST /global/dispose"])
    expect(JSON.parse(run.sent[0].body).key).toBe("sk-fresh")
    run.stream.end()
  })

  it("a refused hand-over is logged, the dispose request is skipped and the main view still shows", async () => {
    const run = start({
      stored: storedRecord("sk-stored"),
      put: () => {
        throw new HttpError(401, { name: "Unauthorized" })
      },
    })
    await mainView()
    expect(run.sent.map((s) => s.line)).toEqual(["PUT /auth/zentil-backend"])
    expect(run.log.error).toHaveBeenCalledWith("❌ API Key 更新或缓存刷新失败:", new Error("PUT /auth failed: 401"))
    run.stream.end()
  })

  it("keeps the pulsing logo while the hand-over runs, and the start-failure report when the server never started", async () => {
    let release!: () => void
    const held = new Promise<void>((resolve) => (release = resolve))
    const run = start({
      stored: storedRecord("sk-stored"),
      put: async () => {
        await held
        return true
      },
    })
    await vi.waitFor(() => expect(document.querySelector('[data-component="handover-wait"]')).not.toBeNull())
    expect(document.querySelector('[data-component="home"]')).toBeNull()
    release()
    await mainView()
    run.stream.end()
    cleanup()

    const failed = start({ stored: storedRecord("sk-stored"), ready: () => Promise.reject("Failed to get server status") })
    await vi.waitFor(() => expect(document.querySelector('[data-component="server-gate"][data-state="failed"]')?.textContent).toContain("Failed to get server status"))
    expect(failed.sent).toEqual([])
  })
})

describe("external links", () => {
  it("opens only links marked external-link, through the platform", () => {
    const opened: string[] = []
    document.body.innerHTML = `<a class="external-link" href="https://example.com/x"><span id="inner">x</span></a><a id="plain" href="https://example.com/y">y</a><a class="external-link" id="bare">z</a>`
    const handler = externalLinkHandler((url) => opened.push(url))
    const click = (el: Element) => {
      const event = new MouseEvent("click", { bubbles: true, cancelable: true })
      Object.defineProperty(event, "target", { value: el })
      handler(event)
      return event.defaultPrevented
    }
    expect([click(document.getElementById("inner")!), click(document.getElementById("plain")!), click(document.getElementById("bare")!)]).toEqual([
      true,
      false,
      false,
    ])
    expect(opened).toEqual(["https://example.com/x"])
    document.body.innerHTML = ""
  })
})
