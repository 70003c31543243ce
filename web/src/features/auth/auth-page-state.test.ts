import { createRoot } from "solid-js"
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest"
import { createAuthPageState, PHONE_INVALID, TERMS_REQUIRED } from "./auth-page-state"
import { AUTH_STORAGE_KEY, type SignInResult } from "./types"
import { memoryStorage, scriptedVendor, settle, testDeps, useFakeIntervals, type Route } from "./test-support"

const ACCOUNT = { username: "u_138", quota: 500000, used_quota: 1200 }

function wechatRoutes(overrides: Record<string, Route> = {}): Record<string, Route> {
  let qr = 0
  return {
    "GET /wechat-api/api/wechat/qrcode": () => ({ scene: `scene-${++qr}`, url: `http://127.0.0.1:9/qr/${qr}.png` }),
    "GET /wechat-api/api/wechat/check": () => ({ scanned: false }),
    "GET /wechat-api/api/wechat/user": () => ({ success: true, data: "openid-1" }),
    "POST /sms-api/wechat-login": () => ({ success: true, token: "sk-wechat-token", data: ACCOUNT }),
    ...overrides,
  }
}

function startPage(routes: Record<string, Route>) {
  const vendor = scriptedVendor(routes)
  const storage = memoryStorage()
  const deps = testDeps({ fetch: vendor.fetch, storage })
  const results: SignInResult[] = []
  let dispose!: () => void
  const page = createRoot((d) => {
    dispose = d
    const state = createAuthPageState(deps, (result) => void results.push(result))
    return state
  })
  const stored = () => JSON.parse(storage.data.get(AUTH_STORAGE_KEY) ?? "null")
  return { page, vendor, results, stored, deps, close: () => (page.dispose(), dispose()) }
}

beforeEach(useFakeIntervals)
afterEach(() => vi.useRealTimers())

describe("Weixin QR sign-in", () => {
  it("opens on the Weixin tab, polls every 1500 ms and signs in after the scan", async () => {
    let scanned = false
    const { page, vendor, results, stored } = startPage(
      wechatRoutes({ "GET /wechat-api/api/wechat/check": () => ({ scanned }) }),
    )
    page.setAgreed(true)
    expect(page.method()).toBe("wechat")
    await settle()
    expect(page.qrState()).toBe("ready")
    expect(page.qrUrl()).toBe("http://127.0.0.1:9/qr/1.png")

    await vi.advanceTimersByTimeAsync(1499)
    expect(vendor.paths("/wechat-api/api/wechat/check")).toHaveLength(0)
    await vi.advanceTimersByTimeAsync(1)
    await vi.advanceTimersByTimeAsync(1500)
    await settle()
    expect(vendor.paths("/wechat-api/api/wechat/check")).toEqual([
      "GET /wechat-api/api/wechat/check?scene=scene-1",
      "GET /wechat-api/api/wechat/check?scene=scene-1",
    ])

    scanned = true
    await vi.advanceTimersByTimeAsync(1500)
    await settle()
    const user = vendor.sent.find((r) => r.path.startsWith("/wechat-api/api/wechat/user"))!
    expect(user.path).toBe("/wechat-api/api/wechat/user?code=scene-1")
    expect(user.headers.authorization).toHaveLength(31)
    expect(vendor.sent.at(-1)!.body).toEqual({ openid: "openid-1" })
    expect(results).toEqual([
      { providerID: "zentil-backend", apiKey: "sk-wechat-token", config: { options: { baseURL: "http://127.0.0.1:9/newapi/v1" } } },
    ])
    expect(stored()).toEqual({
      username: "u_138",
      token: "sk-wechat-token",
      loginTime: 1_700_000_000_000,
      providerID: "zentil-backend",
      quota: 500000,
      usedQuota: 1200,
    })
    expect(page.status()).toBe("配置完成！")

    // The scan ended the polling for good.
    const checks = vendor.paths("/wechat-api/api/wechat/check").length
    await vi.advanceTimersByTimeAsync(6000)
    expect(vendor.paths("/wechat-api/api/wechat/check")).toHaveLength(checks)
  })

  it("keeps a scan made before the terms were ticked and completes it on ticking", async () => {
    const { page, vendor, results } = startPage(
      wechatRoutes({ "GET /wechat-api/api/wechat/check": () => ({ scanned: true }) }),
    )
    await settle()
    await vi.advanceTimersByTimeAsync(1500)
    await settle()
    expect(page.error()).toBe("请先勾选同意用户协议和隐私政策，勾选后将自动登录")
    expect(page.busy()).toBe(false)
    expect(results).toHaveLength(0)

    const sentBefore = vendor.sent.length
    page.setAgreed(true)
    await settle()
    expect(results.map((r) => r.apiKey)).toEqual(["sk-wechat-token"])
    expect(page.error()).toBe("")
    expect(vendor.sent).toHaveLength(sentBefore)
  })

  it("drops a waiting scan when the user leaves the Weixin tab", async () => {
    const { page, results } = startPage(wechatRoutes({ "GET /wechat-api/api/wechat/check": () => ({ scanned: true }) }))
    await settle()
    await vi.advanceTimersByTimeAsync(1500)
    await settle()
    expect(page.error()).not.toBe("")
    page.switchMethod("account")
    page.setAgreed(true)
    await settle()
    expect(results).toEqual([])
  })

  it("binds a phone number for a new Weixin user and stores the binding's quota", async () => {
    const { page, vendor, results, stored } = startPage(
      wechatRoutes({
        "GET /wechat-api/api/wechat/check": () => ({ scanned: true }),
        "POST /sms-api/wechat-login": () => ({ success: false, needBind: true, message: "need bind" }),
        "POST /sms-api/send": () => ({ success: true }),
        "POST /sms-api/wechat-bind": () => ({ success: true, token: "sk-bound", data: { username: "new", quota: 7, used_quota: 0 } }),
      }),
    )
    page.setAgreed(true)
    await settle()
    await vi.advanceTimersByTimeAsync(1500)
    await settle()
    expect(page.qrState()).toBe("needBind")
    expect(page.error()).toBe("")

    page.setPhone("13800001111")
    await page.sendSmsCode("bind")
    expect(vendor.sent.at(-1)!.body).toEqual({ phone: "13800001111", purpose: "bind" })
    page.setCode("123456")
    await page.handleWechatBind()
    expect(vendor.sent.at(-1)!.body).toEqual({ openid: "openid-1", phone: "13800001111", sms_code: "123456" })
    expect(results.map((r) => r.apiKey)).toEqual(["sk-bound"])
    expect(stored()).toMatchObject({ username: "new", quota: 7, usedQuota: 0 })
  })

  it("stops scan checks on leaving the tab, ignores their late answers, and fetches a new code on return", async () => {
    const late: ((value: unknown) => void)[] = []
    const { page, vendor, results } = startPage(
      wechatRoutes({ "GET /wechat-api/api/wechat/check": () => new Promise((resolve) => late.push(resolve)) }),
    )
    page.setAgreed(true)
    await settle()
    await vi.advanceTimersByTimeAsync(1500)
    expect(late).toHaveLength(1)

    page.switchMethod("phone")
    late[0]({ scanned: true })
    await settle()
    await vi.advanceTimersByTimeAsync(15000)
    expect(late).toHaveLength(1)
    expect(vendor.paths("/wechat-api/api/wechat/user")).toHaveLength(0)
    expect(results).toHaveLength(0)

    page.switchMethod("wechat")
    expect(page.qrState()).toBe("loading")
    await settle()
    expect(page.scene()).toBe("scene-2")
    await vi.advanceTimersByTimeAsync(1500)
    expect(vendor.paths("/wechat-api/api/wechat/check").at(-1)).toBe("GET /wechat-api/api/wechat/check?scene=scene-2")
  })

  it.each([
    ["a reply without a scene", { "GET /wechat-api/api/wechat/qrcode": () => ({ url: "x" }) }, "获取二维码失败"],
    ["a failed request", { "GET /wechat-api/api/wechat/qrcode": () => Promise.reject(new TypeError("down")) }, "网络错误，无法获取二维码"],
    ["a user lookup without openid", { "GET /wechat-api/api/wechat/check": () => ({ scanned: true }), "GET /wechat-api/api/wechat/user": () => ({ success: false, message: "code expired" }) }, "code expired"],
    ["a refused Weixin sign-in", { "GET /wechat-api/api/wechat/check": () => ({ scanned: true }), "POST /sms-api/wechat-login": () => ({ success: false }) }, "微信登录失败"],
  ] as [string, Record<string, Route>, string][])("shows the error state after %s", async (_, overrides, text) => {
    const { page } = startPage(wechatRoutes(overrides))
    page.setAgreed(true)
    await settle()
    await vi.advanceTimersByTimeAsync(1500)
    await settle()
    expect(page.qrState()).toBe("error")
    expect(page.error()).toBe(text)
    expect(page.busy()).toBe(false)
  })
})

describe("SMS code and phone sign-in", () => {
  const phoneRoutes = (overrides: Record<string, Route> = {}) =>
    wechatRoutes({
      "POST /sms-api/send": () => ({ success: true }),
      "POST /sms-api/sms-login": () => ({ success: true, token: "sk-phone", data: ACCOUNT }),
      ...overrides,
    })

  it.each([
    ["terms unticked", false, "13800001111", "123456", TERMS_REQUIRED],
    ["a ten-digit phone", true, "1380000111", "123456", PHONE_INVALID],
    ["a five-digit code", true, "13800001111", "12345", "请输入 6 位验证码"],
  ])("refuses %s without a request", async (_, agreed, phone, code, text) => {
    const { page, vendor } = startPage(phoneRoutes())
    await settle()
    page.switchMethod("phone")
    page.setAgreed(agreed)
    page.setPhone(phone)
    page.setCode(code)
    if (code.length === 6) {
      await page.sendSmsCode("login")
      expect(page.error()).toBe(text)
    }
    await page.handlePhoneLogin()
    expect(page.error()).toBe(text)
    expect(vendor.paths("/sms-api")).toEqual([])
  })

  it("counts down 60 s after a sent code, and a tab change stops the countdown", async () => {
    const { page, vendor } = startPage(phoneRoutes())
    await settle()
    page.switchMethod("phone")
    page.setAgreed(true)
    page.setPhone(" 13800001111 ")
    await page.sendSmsCode("login")
    expect(vendor.sent.at(-1)!.body).toEqual({ phone: "13800001111", purpose: "login" })
    expect(page.cooldown()).toBe(60)
    await page.sendSmsCode("login")
    expect(vendor.paths("/sms-api/send")).toHaveLength(1)

    await vi.advanceTimersByTimeAsync(1000)
    expect(page.cooldown()).toBe(59)
    await vi.advanceTimersByTimeAsync(58000)
    expect(page.cooldown()).toBe(1)
    await vi.advanceTimersByTimeAsync(1000)
    expect(page.cooldown()).toBe(0)
    expect(vi.getTimerCount()).toBe(0)

    page.setPhone("13800001111")
    await page.sendSmsCode("login")
    await vi.advanceTimersByTimeAsync(5000)
    page.switchMethod("account")
    expect(page.cooldown()).toBe(0)
    expect(page.phone()).toBe("")
    expect(vi.getTimerCount()).toBe(0)
  })

  it.each([
    ["a refusal with a message", () => ({ success: false, message: "发送过于频繁" }), "发送过于频繁"],
    ["a refusal without one", () => ({ success: false }), "发送失败"],
    ["a network failure", () => Promise.reject(new TypeError("down")), "网络错误，无法发送验证码"],
  ] as [string, Route, string][])("reports %s when sending a code", async (_, send, text) => {
    const { page } = startPage(phoneRoutes({ "POST /sms-api/send": send }))
    page.setAgreed(true)
    page.setPhone("13800001111")
    await page.sendSmsCode("login")
    expect(page.error()).toBe(text)
    expect(page.cooldown()).toBe(0)
  })

  it("signs in with phone and code, storing the reply's user and quota", async () => {
    const { page, vendor, results, stored } = startPage(phoneRoutes())
    await settle()
    page.switchMethod("phone")
    page.setAgreed(true)
    page.setPhone("13800001111")
    page.setCode(" 654321")
    await page.handlePhoneLogin()
    expect(vendor.sent.at(-1)!.body).toEqual({ phone: "13800001111", sms_code: "654321" })
    expect(results.map((r) => r.apiKey)).toEqual(["sk-phone"])
    expect(stored()).toMatchObject({ username: "u_138", token: "sk-phone", quota: 500000, usedQuota: 1200 })
    expect(page.busy()).toBe(false)
  })

  it.each([
    ["a wrong code", () => ({ success: false, message: "验证码错误" }), "验证码错误"],
    ["a success without token", () => ({ success: true, data: ACCOUNT }), "登录失败"],
    ["a failure with its own message", () => Promise.reject(new TypeError("network down")), "network down"],
    ["a failure without a message", () => Promise.reject(new TypeError("")), "登录出错"],
  ] as [string, Route, string][])("shows %s and stays usable", async (_, login, text) => {
    const { page, results, stored } = startPage(phoneRoutes({ "POST /sms-api/sms-login": login }))
    await settle()
    page.switchMethod("phone")
    page.setAgreed(true)
    page.setPhone("13800001111")
    page.setCode("654321")
    await page.handlePhoneLogin()
    expect(page.error()).toBe(text)
    expect(page.status()).toBe("")
    expect(page.busy()).toBe(false)
    expect(results).toHaveLength(0)
    expect(stored()).toBeNull()
  })
})
