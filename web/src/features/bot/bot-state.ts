// The bot dialog's documents and what it shows of them; no Solid, no bridge.
import type { IMGatewayStatus } from "../../bridge/commands"

export const PLATFORM_KEYS = ["dingtalk", "feishu", "telegram", "discord", "nim", "weixin"] as const
export const IM_BOT_PROJECT_ID = "im-bot"
export const QR_POLL_MS = 2000
export const STATUS_POLL_MS = 30_000

/** The agent server's configuration document; members the page does not know travel unchanged. */
export type ImConfig = {
  [key: string]: unknown
  feishu: { enabled?: boolean; appId?: string; appSecret?: string; [key: string]: unknown }
  weixin?: { enabled?: boolean; [key: string]: unknown }
}

export type LoginStatus = "idle" | "waiting_scan" | "scanned" | "confirmed" | "expired"

export type WeixinLogin = {
  loginStatus?: string
  qrcodeUrl?: string | null
  botId?: string | null
  [key: string]: unknown
}

export type TestCheck = { level?: string; message?: string; suggestion?: string }

export type TestReport = {
  platform?: string
  verdict?: string
  testedAt?: string | number
  checks?: TestCheck[]
}

export type WeixinView = "idle" | "waiting_scan" | "scanned" | "expired" | "connected"

export const loginOf = (loginStatus: LoginStatus): WeixinLogin => ({ loginStatus, qrcodeUrl: null, botId: null })

export function weixinLoginState(status: Partial<IMGatewayStatus> | null, connecting: boolean, login: WeixinLogin): WeixinView {
  if (status?.weixin?.connected === true) return "connected"
  const s = login.loginStatus
  if (connecting) return s === "scanned" ? "scanned" : s === "expired" ? "expired" : "waiting_scan"
  return s === "expired" ? "expired" : "idle"
}

const INTERACTIVE = "var(--text-interactive-base, #2563eb)"
const WEAK = "var(--text-weak, #6b7280)"

export const WEIXIN_STATUS: Record<WeixinView, { text: string; color: string }> = {
  connected: { text: "已连接", color: "#059669" },
  waiting_scan: { text: "等待扫码...", color: INTERACTIVE },
  scanned: { text: "已扫码确认中...", color: INTERACTIVE },
  expired: { text: "二维码已过期", color: "#d97706" },
  idle: { text: "未连接", color: WEAK },
}

export const CONNECTED_COLOR = "#059669"
export const WEAK_COLOR = WEAK

export function hasFeishuCredentials(config: ImConfig | null): boolean {
  const feishu = config?.feishu
  return !!feishu && textOf(feishu.appId).trim() !== "" && textOf(feishu.appSecret).trim() !== ""
}

const textOf = (value: unknown) => (typeof value === "string" ? value : "")

/** A copy of the document with one member of one platform replaced; everything else is kept. */
export function withPlatform(config: ImConfig, platform: string, patch: Record<string, unknown>): ImConfig {
  const current = config[platform]
  const member = current && typeof current === "object" && !Array.isArray(current) ? current : {}
  return { ...config, [platform]: { ...member, ...patch } } as ImConfig
}

/** An edit of a Feishu credential; clearing one switches Feishu off in the document. */
export function withFeishuField(config: ImConfig, field: "appId" | "appSecret", text: string): ImConfig {
  const next = withPlatform(config, "feishu", { [field]: text })
  if (next.feishu.enabled === true && !hasFeishuCredentials(next)) next.feishu = { ...next.feishu, enabled: false }
  return next
}

export function anyPlatformEnabled(config: ImConfig): boolean {
  return PLATFORM_KEYS.some((key) => (config[key] as { enabled?: unknown } | undefined)?.enabled === true)
}

/** Parses a command's answer that must be a JSON object. */
export function parseObject<T>(text: string): T {
  const value: unknown = JSON.parse(text)
  if (value === null || typeof value !== "object" || Array.isArray(value)) throw new Error("Expected a JSON object")
  return value as T
}

export function parseConfig(text: string): ImConfig {
  const config = parseObject<ImConfig>(text)
  if (!config.feishu || typeof config.feishu !== "object" || Array.isArray(config.feishu))
    throw new Error("The configuration has no feishu member")
  return config
}

export function verdictBadge(verdict: string | undefined): { text: string; color: string; background: string } {
  if (verdict === "pass") return { text: "通过", color: "#059669", background: "rgb(5 150 105 / 0.1)" }
  if (verdict === "warn") return { text: "警告", color: "#d97706", background: "rgb(217 119 6 / 0.1)" }
  return { text: "失败", color: "#dc2626", background: "rgb(220 38 38 / 0.1)" }
}

export function checkLevel(level: string | undefined): { word: string; color: string } {
  if (level === "pass") return { word: "PASS", color: "#059669" }
  if (level === "info") return { word: "INFO", color: INTERACTIVE }
  if (level === "warn") return { word: "WARN", color: "#d97706" }
  return { word: "FAIL", color: "#dc2626" }
}

/** The test time in the user's local format; an ISO text or milliseconds since 1970. */
export function testedAtText(value: string | number | undefined): string {
  if (value === undefined || value === null || value === "") return ""
  const date = new Date(value)
  return Number.isNaN(date.getTime()) ? String(value) : date.toLocaleString()
}

export function errorMessage(error: unknown): string {
  if (typeof error === "string") return error
  if (error instanceof Error) return error.message
  return String(error)
}
