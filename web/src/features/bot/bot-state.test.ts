import { describe, expect, it } from "vitest"
import type { IMGatewayStatus } from "../../bridge/commands"
import {
  anyPlatformEnabled,
  checkLevel,
  hasFeishuCredentials,
  parseConfig,
  verdictBadge,
  WEIXIN_STATUS,
  weixinLoginState,
  withFeishuField,
  type ImConfig,
} from "./bot-state"

const status = (weixin: boolean) => ({ weixin: { connected: weixin, started_at: null, last_error: null } }) as unknown as IMGatewayStatus

describe("the Weixin view", () => {
  it.each<[string, IMGatewayStatus | null, boolean, string | undefined, string, string]>([
    ["connected wins over everything", status(true), false, "expired", "connected", "已连接"],
    ["connected while a sign-in runs", status(true), true, "waiting_scan", "connected", "已连接"],
    ["signing in, nothing read yet", null, true, "idle", "waiting_scan", "等待扫码..."],
    ["signing in, confirmed but not connected", status(false), true, "confirmed", "waiting_scan", "等待扫码..."],
    ["signing in, an unknown state", status(false), true, "garbage", "waiting_scan", "等待扫码..."],
    ["signing in, no state at all", null, true, undefined, "waiting_scan", "等待扫码..."],
    ["scanned", status(false), true, "scanned", "scanned", "已扫码确认中..."],
    ["expired while signing in", status(false), true, "expired", "expired", "二维码已过期"],
    ["expired after the sign-in ended", status(false), false, "expired", "expired", "二维码已过期"],
    ["a scanned state without a sign-in", status(false), false, "scanned", "idle", "未连接"],
    ["confirmed without a sign-in or connection", null, false, "confirmed", "idle", "未连接"],
  ])("%s", (_, imStatus, connecting, loginStatus, view, text) => {
    const state = weixinLoginState(imStatus, connecting, { loginStatus })
    expect(state).toBe(view)
    expect(WEIXIN_STATUS[state].text).toBe(text)
  })
})

describe("the configuration document", () => {
  const doc = (): ImConfig => ({
    dingtalk: { enabled: false, token: "kept" },
    feishu: { enabled: true, appId: "cli_1", appSecret: "s", region: { zone: "cn" } },
    weixin: { enabled: false },
    extra: [1, { deep: true }],
  })

  it("an edit replaces one credential and keeps every other member", () => {
    const before = doc()
    const next = withFeishuField(before, "appId", " cli_2 ")
    expect(next).toEqual({ ...doc(), feishu: { ...doc().feishu, appId: " cli_2 " } })
    expect(before).toEqual(doc())
  })

  it.each<[string, "appId" | "appSecret", string, boolean]>([
    ["clearing the secret switches Feishu off", "appSecret", "", false],
    ["white space counts as empty", "appId", "  ", false],
    ["a complete pair keeps it on", "appSecret", "t", true],
  ])("%s", (_, field, text, enabled) => {
    expect(withFeishuField(doc(), field, text).feishu.enabled).toBe(enabled)
  })

  it("credentials, enabled platforms and what a document must hold", () => {
    expect(hasFeishuCredentials(null)).toBe(false)
    expect(hasFeishuCredentials({ feishu: { enabled: false } })).toBe(false)
    expect(hasFeishuCredentials({ feishu: { appId: 7 as unknown as string, appSecret: "x" } })).toBe(false)
    expect(anyPlatformEnabled({ feishu: {} })).toBe(false)
    expect(anyPlatformEnabled({ feishu: {}, nim: { enabled: true } })).toBe(true)
    expect(anyPlatformEnabled({ feishu: {}, other: { enabled: true } })).toBe(false)
    expect(() => parseConfig("<html>502</html>")).toThrow()
    expect(() => parseConfig('{"weixin":{}}')).toThrow(/feishu/)
    expect(() => parseConfig("[]")).toThrow()
  })
})

describe("the test report", () => {
  it.each([
    ["pass", "通过", "#059669"],
    ["warn", "警告", "#d97706"],
    ["error", "失败", "#dc2626"],
    [undefined, "失败", "#dc2626"],
  ])("verdict %s shows %s", (verdict, text, color) => {
    expect(verdictBadge(verdict)).toMatchObject({ text, color })
  })

  it.each([
    ["pass", "PASS", "#059669"],
    ["info", "INFO", undefined],
    ["warn", "WARN", "#d97706"],
    ["error", "FAIL", "#dc2626"],
    ["PASS", "FAIL", "#dc2626"],
  ])("level %s reads %s", (level, word, color) => {
    expect(checkLevel(level).word).toBe(word)
    if (color) expect(checkLevel(level).color).toBe(color)
  })
})
