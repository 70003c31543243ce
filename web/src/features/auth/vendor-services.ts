// Requests to the vendor's model gateway, SMS and account service and Weixin QR service. Replies
// are read as JSON whatever their status; only the fields named in the types below are used.

import type { VendorUrls } from "./vendor-config"

export type VendorFetch = (url: string, init?: RequestInit) => Promise<Response>

type Json = Record<string, unknown>

async function readJson(response: Response): Promise<Json> {
  const text = await response.text()
  try {
    const value = JSON.parse(text) as unknown
    if (value && typeof value === "object" && !Array.isArray(value)) return value as Json
  } catch {
    // Reported below with the status, which says more than the parser would.
  }
  throw new Error(`服务返回了无法识别的应答（HTTP ${response.status}）`)
}

function jsonInit(method: string, body?: unknown, headers: Record<string, string> = {}): RequestInit {
  const init: RequestInit = { method, credentials: "include", headers: { ...headers } }
  if (body !== undefined) {
    ;(init.headers as Record<string, string>)["Content-Type"] = "application/json"
    init.body = JSON.stringify(body)
  }
  return init
}

const text = (value: unknown): string | undefined => (typeof value === "string" ? value : undefined)
const num = (value: unknown): number | undefined =>
  typeof value === "number" && Number.isFinite(value) ? value : undefined

export const AUTO_TOKEN_NAME = "Zentil Auto Token"

export type GatewayReply = { success: boolean; message?: string }
export type TokenOutcome = GatewayReply & { token?: string }

/** The model gateway's account and token requests; keeps the user id of the last sign-in. */
export class OneAPIClient {
  private userId: number | string | null = null

  constructor(
    private readonly baseUrl: string,
    private readonly fetch: VendorFetch,
  ) {}

  async login(username: string, password: string): Promise<GatewayReply> {
    const reply = await readJson(
      await this.fetch(this.baseUrl + "/api/user/login", jsonInit("POST", { username, password })),
    )
    const success = reply.success === true
    const data = reply.data as Json | undefined
    if (success && data && (typeof data.id === "number" || typeof data.id === "string")) this.userId = data.id
    return { success, message: text(reply.message) }
  }

  async createToken(): Promise<TokenOutcome> {
    if (this.userId === null) throw new Error("未登录，请先调用 login()")
    const userHeader = { "New-Api-User": String(this.userId) }
    const created = await readJson(
      await this.fetch(
        this.baseUrl + "/api/token/",
        jsonInit("POST", { name: AUTO_TOKEN_NAME, remain_quota: 10000000000, unlimited_quota: false }, userHeader),
      ),
    )
    if (created.success !== true) return { success: false, message: text(created.message) }

    const listing = await readJson(
      await this.fetch(this.baseUrl + "/api/token/?p=0&size=10", jsonInit("GET", undefined, userHeader)),
    )
    const data = listing.data
    const items = Array.isArray(data) ? data : Array.isArray((data as Json | undefined)?.items) ? (data as Json).items : []
    if (listing.success === true) {
      for (const item of items as Json[]) {
        if (item && item.name === AUTO_TOKEN_NAME && typeof item.key === "string" && item.key !== "") {
          return { success: true, token: item.key }
        }
      }
    }
    return { success: true, message: "令牌创建成功，但无法获取令牌内容，请在 Web UI 查看" }
  }
}

/** A sign-in answer of the SMS and account service. */
export type AccountReply = {
  success: boolean
  message?: string
  token?: string
  username?: string
  quota?: number
  usedQuota?: number
  needBind: boolean
}

function accountReply(reply: Json): AccountReply {
  const data = reply.data && typeof reply.data === "object" ? (reply.data as Json) : {}
  return {
    success: reply.success === true,
    message: text(reply.message),
    token: text(reply.token) || undefined,
    username: text(data.username) || undefined,
    quota: num(data.quota),
    usedQuota: num(data.used_quota),
    needBind: reply.needBind === true,
  }
}

export type SmsPurpose = "login" | "bind"

export function createSmsService(baseUrl: string, fetch: VendorFetch) {
  const post = async (path: string, body: unknown) =>
    readJson(await fetch(baseUrl + path, jsonInit("POST", body)))
  return {
    async sendCode(phone: string, purpose: SmsPurpose): Promise<GatewayReply> {
      const reply = await post("/send", { phone, purpose })
      return { success: reply.success === true, message: text(reply.message) }
    },
    async smsLogin(phone: string, smsCode: string): Promise<AccountReply> {
      return accountReply(await post("/sms-login", { phone, sms_code: smsCode }))
    },
    async wechatLogin(openid: string): Promise<AccountReply> {
      return accountReply(await post("/wechat-login", { openid }))
    },
    async wechatBind(openid: string, phone: string, smsCode: string): Promise<AccountReply> {
      return accountReply(await post("/wechat-bind", { openid, phone, sms_code: smsCode }))
    },
  }
}

export type SmsService = ReturnType<typeof createSmsService>

export function createWechatService(baseUrl: string, fetch: VendorFetch, accessValue: string) {
  const get = async (path: string, headers: Record<string, string> = {}) =>
    readJson(await fetch(baseUrl + path, jsonInit("GET", undefined, headers)))
  return {
    async qrCode(): Promise<{ scene?: string; url?: string }> {
      const reply = await get("/api/wechat/qrcode")
      return { scene: text(reply.scene) || undefined, url: text(reply.url) || undefined }
    },
    async checkScan(scene: string): Promise<boolean> {
      const reply = await get("/api/wechat/check?scene=" + encodeURIComponent(scene))
      return reply.scanned === true
    },
    async user(scene: string): Promise<{ success: boolean; message?: string; openid?: string }> {
      const reply = await get("/api/wechat/user?code=" + encodeURIComponent(scene), { Authorization: accessValue })
      const openid = text(reply.data) || text(reply.openid) || undefined
      return { success: reply.success === true, message: text(reply.message), openid }
    },
  }
}

export type WechatService = ReturnType<typeof createWechatService>

/** The shown text of a gateway sign-in message. */
export function translateApiError(message: string): string {
  if (message.includes("unique constraint") || message.includes("UNIQUE constraint")) return "该用户名已被注册，请换一个试试"
  if (message.includes("用户名或密码错误")) return "用户名或密码错误，请检查后重试"
  if (message.includes("已被封禁")) return "该账号已被封禁，请联系管理员"
  if (message.includes("password") && message.includes("too short")) return "密码太短，至少需要 8 位"
  if (message.includes("username") && message.includes("too long")) return "用户名太长，最多 12 位"
  return message
}

export type VendorServices = {
  gateway: () => OneAPIClient
  sms: SmsService
  wechat: WechatService
}

export function createVendorServices(urls: VendorUrls, fetch: VendorFetch, wechatAccess: string): VendorServices {
  return {
    gateway: () => new OneAPIClient(urls.gateway, fetch),
    sms: createSmsService(urls.sms, fetch),
    wechat: createWechatService(urls.wechat, fetch, wechatAccess),
  }
}
