import { createRoot } from "solid-js"
import { describe, expect, it } from "vitest"
import { createAuthPageState } from "./auth-page-state"
import { AUTH_STORAGE_KEY, type SignInResult } from "./types"
import { memoryStorage, scriptedVendor, testDeps, type Route } from "./test-support"
import { translateApiError } from "./vendor-services"

type Token = { id: number; user_id: number; key?: string; name: string; remain_quota: number }

function gateway(options: { login?: Route; create?: Route; list?: Token[] | { items: Token[] } } = {}) {
  return scriptedVendor({
    "GET /wechat-api/api/wechat/qrcode": () => ({ scene: "s", url: "u" }),
    "POST /newapi/api/user/login": options.login ?? (() => ({ success: true, data: { id: 42 } })),
    "POST /newapi/api/token/": options.create ?? (() => ({ success: true })),
    "GET /newapi/api/token/": () => ({
      success: true,
      data: options.list ?? [
        { id: 1, user_id: 42, key: "sk-other", name: "mine", remain_quota: 1 },
        { id: 2, user_id: 42, key: "sk-auto", name: "Zentil Auto Token", remain_quota: 1 },
      ],
    }),
  })
}

async function signIn(vendor: ReturnType<typeof gateway>, name: string, secret: string, agreed = true) {
  const storage = memoryStorage()
  const results: SignInResult[] = []
  const page = createRoot(() => createAuthPageState(testDeps({ fetch: vendor.fetch, storage }), (r) => void results.push(r)))
  page.switchMethod("account")
  page.setAgreed(agreed)
  page.setUsername(name)
  page.setPassword(secret)
  await page.handleAccountAuth()
  page.dispose()
  return { page, results, stored: JSON.parse(storage.data.get(AUTH_STORAGE_KEY) ?? "null") }
}

describe("account sign-in", () => {
  it("signs in, creates a token as that user and stores the record without quota", async () => {
    const vendor = gateway()
    const { page, results, stored } = await signIn(vendor, " alice ", "secret-pass")
    expect(vendor.paths("/newapi")).toEqual([
      "POST /newapi/api/user/login",
      "POST /newapi/api/token/",
      "GET /newapi/api/token/?p=0&size=10",
    ])
    const [login, create, list] = vendor.sent.filter((r) => r.path.startsWith("/newapi"))
    expect(login.body).toEqual({ username: "alice", password: "secret-pass" })
    expect(create.headers["new-api-user"]).toBe("42")
    expect(create.body).toEqual({ name: "Zentil Auto Token", remain_quota: 10000000000, unlimited_quota: false })
    expect(list.headers["new-api-user"]).toBe("42")
    expect(results.map((r) => r.apiKey)).toEqual(["sk-auto"])
    expect(stored).toEqual({ username: "alice", token: "sk-auto", loginTime: 1_700_000_000_000, providerID: "zentil-backend" })
    expect(page.status()).toBe("配置完成！")
    expect(page.busy()).toBe(false)
  })

  it("reads the token list from data.items too", async () => {
    const vendor = gateway({ list: { items: [{ id: 3, user_id: 42, key: "sk-items", name: "Zentil Auto Token", remain_quota: 1 }] } })
    expect((await signIn(vendor, "alice", "secret-pass")).results.map((r) => r.apiKey)).toEqual(["sk-items"])
  })

  it.each([
    ["terms unticked", "alice", "secret-pass", false, "请先同意用户协议和隐私政策"],
    ["an empty user name", "  ", "secret-pass", true, "请输入用户名和密码"],
    ["a 13-character user name", "abcdefghijklm", "secret-pass", true, "用户名最长 12 位"],
    ["a 7-character password", "alice", "1234567", true, "密码至少需要 8 位"],
    ["a 21-character password", "alice", "x".repeat(21), true, "密码最长 20 位"],
  ])("refuses %s before any request", async (_, name, secret, agreed, text) => {
    const vendor = gateway()
    const { page } = await signIn(vendor, name, secret, agreed)
    expect(page.error()).toBe(text)
    expect(page.busy()).toBe(false)
    expect(vendor.paths("/newapi")).toEqual([])
  })

  it.each([
    ["a wrong password", { login: () => ({ success: false, message: "用户名或密码错误" }) }, "用户名或密码错误，请检查后重试"],
    ["a refused login without message", { login: () => ({ success: false }) }, "登录失败"],
    ["a refused token creation", { create: () => ({ success: false, message: "额度不足" }) }, "创建令牌失败：额度不足"],
    ["a token list without the expected token", { list: [{ id: 1, user_id: 42, key: "sk-x", name: "other", remain_quota: 1 }] }, "创建令牌失败：令牌创建成功，但无法获取令牌内容，请在 Web UI 查看"],
    ["a sign-in reply without a user id", { login: () => ({ success: true, data: {} }) }, "未登录，请先调用 login()"],
  ] as [string, Parameters<typeof gateway>[0], string][])("shows %s", async (_, script, text) => {
    const { page, results, stored } = await signIn(gateway(script), "alice", "secret-pass")
    expect(page.error()).toBe(text)
    expect(page.status()).toBe("")
    expect(results).toEqual([])
    expect(stored).toBeNull()
  })

  it.each([
    ["UNIQUE constraint failed: users.username", "该用户名已被注册，请换一个试试"],
    ["该账号已被封禁", "该账号已被封禁，请联系管理员"],
    ["password is too short", "密码太短，至少需要 8 位"],
    ["username is too long", "用户名太长，最多 12 位"],
    ["too short", "too short"],
  ])("translates the gateway message %j", (message, shown) => {
    expect(translateApiError(message)).toBe(shown)
  })
})
