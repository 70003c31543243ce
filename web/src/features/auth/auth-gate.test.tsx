import { cleanup, render, screen } from "@solidjs/testing-library"
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest"
import { AuthGate } from "./auth-gate"
import { checkStoredAuth, maskSecret } from "./auth-record"
import { AUTH_STORAGE_KEY, AUTH_VALIDITY_MS, type SignInResult } from "./types"
import { scriptedInvoke } from "../../testing/scripted-invoke"
import { memoryStorage, scriptedVendor, settle, testDeps, useFakeIntervals } from "./test-support"

const NOW = 1_700_000_000_000
const record = (fields: Record<string, unknown>) =>
  JSON.stringify({ username: "alice", token: "sk-stored-token", loginTime: NOW, providerID: "zentil-backend", ...fields })

describe("stored sign-in", () => {
  it.each([
    ["exactly 720 hours old", record({ loginTime: NOW - AUTH_VALIDITY_MS }), "found", true],
    ["one millisecond older", record({ loginTime: NOW - AUTH_VALIDITY_MS - 1 }), "expired", false],
    ["without a sign-in time", record({ loginTime: undefined }), "expired", false],
    ["with a text sign-in time", record({ loginTime: String(NOW) }), "expired", false],
    ["not JSON", "{oops", "unreadable", true],
    ["JSON null", "null", "unreadable", true],
    ["a JSON array", "[1]", "unreadable", true],
    ["absent", undefined, "absent", false],
  ])("a record %s counts as %s", (_, text, kind, kept) => {
    const storage = memoryStorage(text === undefined ? {} : { [AUTH_STORAGE_KEY]: text })
    expect(checkStoredAuth(storage, NOW).kind).toBe(kind)
    expect(storage.data.has(AUTH_STORAGE_KEY)).toBe(kept)
  })

  it("masks secrets for the console", () => {
    expect([maskSecret("sk-abcdef"), maskSecret(""), maskSecret(undefined)]).toEqual(["sk-a…", "", ""])
  })
})

type Call = [string, Record<string, unknown> | undefined]

function gate(options: { stored?: string; failSetup?: boolean; routes?: Parameters<typeof scriptedVendor>[0] }) {
  const calls: Call[] = []
  const ready: SignInResult[] = []
  const storage = memoryStorage(options.stored === undefined ? {} : { [AUTH_STORAGE_KEY]: options.stored })
  const vendor = scriptedVendor(options.routes ?? { "GET /wechat-api/api/wechat/qrcode": () => ({}) })
  const deps = testDeps({
    fetch: vendor.fetch,
    storage,
    now: () => NOW,
    invoke: scriptedInvoke((command, args) => {
      calls.push([command, args])
      if (command === "setup_zentil_provider" && options.failSetup) throw "写入 auth.json 失败: Permission denied (os error 13)"
      return command === "setup_zentil_provider" ? "✅ Zentil Provider 配置完成（Token 已更新）" : null
    }),
  })
  render(() => (
    <AuthGate deps={deps} onConfigReady={(r) => ready.push(r)}>
      <div data-testid="app">main view</div>
    </AuthGate>
  ))
  return { calls, ready, storage, log: deps.log }
}

describe("AuthGate", () => {
  beforeEach(useFakeIntervals)
  afterEach(() => {
    cleanup()
    vi.useRealTimers()
  })

  it("with a valid record writes the provider first, then shows the children", async () => {
    const { calls, ready, log } = gate({ stored: record({ providerID: "" }) })
    expect(screen.getByText("正在启动...")).toBeTruthy()
    await settle()
    expect(calls).toEqual([["setup_zentil_provider", { apiKey: "sk-stored-token", baseUrl: "http://127.0.0.1:9/newapi/v1" }]])
    expect(ready).toEqual([{ providerID: "zentil-backend", apiKey: "sk-stored-token", username: "alice" }])
    expect(screen.getByTestId("app")).toBeTruthy()
    const printed = JSON.stringify([...log.log.mock.calls, ...log.warn.mock.calls, ...log.error.mock.calls])
    expect(printed).not.toContain("sk-stored-token")
  })

  it("goes on to the children when writing the provider fails, and keeps another provider id", async () => {
    const { ready, log } = gate({ stored: record({ providerID: "custom" }), failSetup: true })
    await settle()
    expect(log.warn).toHaveBeenCalledWith("⚠️ Provider 配置写入失败:", expect.stringContaining("os error 13"))
    expect(ready.map((r) => r.providerID)).toEqual(["custom"])
    expect(screen.getByTestId("app")).toBeTruthy()
  })

  it.each([
    ["an expired record", record({ loginTime: NOW - AUTH_VALIDITY_MS - 1 }), false],
    ["a record without token", record({ token: "" }), true],
    ["unreadable text", "not json", true],
  ])("with %s clears the vendor credentials and shows the sign-in page", async (_, stored, kept) => {
    const { calls, ready, storage, log } = gate({ stored })
    await settle()
    expect(calls.map((c) => c[0])).toEqual(["clear_zentil_auth"])
    expect(ready).toEqual([])
    expect(screen.queryByTestId("app")).toBeNull()
    expect(screen.getByText("微信登录").getAttribute("aria-selected")).toBe("true")
    expect(storage.data.has(AUTH_STORAGE_KEY)).toBe(kept)
    if (stored === "not json") expect(log.error).toHaveBeenCalledWith("读取认证信息失败:", expect.any(SyntaxError))
  })

  it("after a sign-in writes the provider, shows the children and hands the result on", async () => {
    const { calls, ready, storage } = gate({
      routes: {
        "GET /wechat-api/api/wechat/qrcode": () => ({ scene: "s1", url: "http://127.0.0.1:9/qr.png" }),
        "GET /wechat-api/api/wechat/check": () => ({ scanned: true }),
        "GET /wechat-api/api/wechat/user": () => ({ success: true, openid: "o-1" }),
        "POST /sms-api/wechat-login": () => ({ success: true, token: "sk-fresh", data: { username: "bob", quota: 1, used_quota: 0 } }),
      },
    })
    await settle()
    screen.getByRole("checkbox").click()
    await vi.advanceTimersByTimeAsync(1500)
    await settle()
    expect(calls).toEqual([
      ["clear_zentil_auth", undefined],
      ["setup_zentil_provider", { apiKey: "sk-fresh", baseUrl: "http://127.0.0.1:9/newapi/v1" }],
    ])
    expect(ready).toEqual([{ providerID: "zentil-backend", apiKey: "sk-fresh", config: { options: { baseURL: "http://127.0.0.1:9/newapi/v1" } } }])
    expect(screen.getByTestId("app")).toBeTruthy()
    expect(JSON.parse(storage.data.get(AUTH_STORAGE_KEY)!)).toMatchObject({ username: "bob", token: "sk-fresh" })
    // The page is gone and with it the scan polling.
    expect(vi.getTimerCount()).toBe(0)
  })
})
