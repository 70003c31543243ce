import { cleanup, fireEvent, render } from "@solidjs/testing-library"
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest"
import { createBotController, type BotController, type BotDeps } from "./bot-controller"
import { SettingsIM } from "./dialog-im-bot"
import type { ImBotProjects } from "./im-bot-project"

type Config = Record<string, unknown>

// The agent server's gateway endpoints as the shell relays them: answers are texts where the
// shell passes texts through, failures are the error texts.
function fakeGateway(config: Config, options: { weixinConnected?: boolean } = {}) {
  const state = {
    config: JSON.stringify(config),
    connected: { weixin: options.weixinConnected ?? false, feishu: false } as Record<string, boolean>,
    logins: [] as string[],
    test: JSON.stringify({ platform: "weixin", verdict: "pass", testedAt: 0, checks: [{ level: "pass", message: "ok" }] }),
    fail: {} as Record<string, string>,
  }
  const calls: [string, Record<string, unknown> | undefined][] = []
  const invoke = vi.fn(async (command: string, args?: Record<string, unknown>) => {
    calls.push([command, args])
    if (state.fail[command]) throw state.fail[command]
    switch (command) {
      case "get_im_config":
        return state.config
      case "set_im_config":
        state.config = args!.config as string
        return null
      case "get_im_status":
        return Object.fromEntries(
          ["dingtalk", "feishu", "telegram", "discord", "nim", "weixin"].map((k) => [k, { connected: !!state.connected[k], started_at: null, last_error: null }]),
        )
      case "start_im_gateway":
      case "stop_im_gateway":
        if (command === "stop_im_gateway") state.connected[args!.platform as string] = false
        else if (args!.platform === "feishu") state.connected.feishu = true
        return null
      case "get_weixin_login_status": {
        const next = state.logins.length > 1 ? state.logins.shift()! : (state.logins[0] ?? '{"loginStatus":"idle"}')
        if (next.includes('"confirmed"')) state.connected.weixin = true
        return next
      }
      case "test_im_gateway":
        return state.test
    }
    throw `Command ${command} not found`
  })
  const named = (name: string) => calls.filter(([c]) => c === name)
  return { state, invoke, calls, named }
}

const login = (loginStatus: string, qrcodeUrl: string | null = null) => JSON.stringify({ loginStatus, qrcodeUrl, botId: null })

function fakeProjects(open: string[] = []): ImBotProjects & { list: string[]; route?: string; went: string[] } {
  const projects = {
    list: [...open],
    route: undefined as string | undefined,
    went: [] as string[],
    find: async () => "/data/zentil/im-bot",
    openList: () => projects.list,
    open: (w: string) => void projects.list.unshift(w),
    close: (w: string) => void (projects.list = projects.list.filter((p) => p !== w)),
    routeDirectory: () => projects.route,
    navigate: (path: string) => void projects.went.push(path),
  }
  return projects
}

const baseConfig = (): Config => ({
  dingtalk: { enabled: false },
  feishu: { enabled: false, appId: "", appSecret: "" },
  telegram: { enabled: false },
  discord: { enabled: false },
  nim: { enabled: false },
  weixin: { enabled: false },
  future: { keep: ["me"] },
})

let bot: BotController | undefined
function mount(gateway: ReturnType<typeof fakeGateway>, projects = fakeProjects()) {
  const toast = vi.fn()
  const log = { error: vi.fn(), warn: vi.fn() }
  const deps: BotDeps = { invoke: gateway.invoke as BotDeps["invoke"], toast, log, projects }
  const view = render(() => {
    bot = createBotController(deps)
    return <SettingsIM bot={bot} />
  })
  return { view, toast, log, projects }
}

const $ = (selector: string) => document.querySelector<HTMLElement>(selector)
const click = (action: string) => fireEvent.click($(`[data-action="${action}"]`)!)
const weixinStatus = () => $('[data-section="weixin"] [data-slot="im-section-status"]')?.textContent
const tick = (ms = 0) => vi.advanceTimersByTimeAsync(ms)

beforeEach(() => vi.useFakeTimers())
afterEach(() => {
  bot?.dispose()
  cleanup()
  vi.useRealTimers()
})

describe("Weixin sign-in", () => {
  it("goes from QR to connected, opens the im-bot project and then watches the status", async () => {
    const gw = fakeGateway(baseConfig())
    gw.state.logins = [login("waiting_scan", "https://qr.example/1.png"), login("scanned"), login("confirmed")]
    const { toast, projects } = mount(gw, fakeProjects(["/w/app"]))
    expect($('[data-slot="im-loading"]')?.textContent).toBe("加载中...")
    await tick()
    expect(weixinStatus()).toBe("未连接")

    click("im-weixin-connect")
    await tick()
    expect(JSON.parse(gw.named("set_im_config")[0][1]!.config as string)).toEqual({ ...baseConfig(), weixin: { enabled: true } })
    expect(gw.named("start_im_gateway")).toEqual([["start_im_gateway", { platform: "weixin" }]])
    expect(weixinStatus()).toBe("等待扫码...")
    expect($('[data-slot="im-qr"]')?.getAttribute("src")).toBe("https://qr.example/1.png")
    expect($('[data-slot="im-qr"]')?.getAttribute("alt")).toBe("微信登录二维码")

    await tick(2000)
    expect(weixinStatus()).toBe("已扫码确认中...")
    expect($('[data-slot="im-weixin"]')?.textContent).toContain("请在手机上确认登录...")

    await tick(2000)
    expect(weixinStatus()).toBe("已连接")
    expect(toast).toHaveBeenCalledWith({ variant: "success", title: "微信已连接", description: "可以通过微信发消息控制 Zentil" })
    expect(projects.list).toEqual(["/data/zentil/im-bot", "/w/app"])
    const polls = gw.named("get_weixin_login_status").length
    await tick(10_000)
    expect(gw.named("get_weixin_login_status").length).toBe(polls)

    // The status poll finds the bot gone: the QR code counts as expired.
    const reads = gw.named("get_im_status").length
    gw.state.connected.weixin = false
    await tick(30_000)
    expect(gw.named("get_im_status").length).toBe(reads + 1)
    expect(weixinStatus()).toBe("二维码已过期")
    await tick(30_000)
    expect(gw.named("get_im_status").length).toBe(reads + 1)
  })

  it("opened while connected shows it at once, polls every 30 s, and closing stops the polls", async () => {
    const gw = fakeGateway({ ...baseConfig(), weixin: { enabled: true } }, { weixinConnected: true })
    mount(gw)
    await tick()
    expect(weixinStatus()).toBe("已连接")
    expect($('[data-action="im-test-weixin"]')).not.toBeNull()
    await tick(30_000)
    await tick(30_000)
    expect(gw.named("get_im_status").length).toBe(3)
    bot!.dispose()
    await tick(90_000)
    expect(gw.named("get_im_status").length).toBe(3)
  })

  it("cancel stops the gateway without writing the configuration; a QR that fails to load is reported once", async () => {
    const gw = fakeGateway(baseConfig())
    gw.state.logins = [login("waiting_scan", "https://qr.example/broken.png")]
    const { toast } = mount(gw)
    await tick()
    click("im-weixin-connect")
    await tick()
    fireEvent.error($('[data-slot="im-qr"]')!)
    fireEvent.error($('[data-slot="im-qr"]')!)
    expect(toast.mock.calls.filter(([n]) => n.title === "二维码加载失败")).toEqual([
      [{ variant: "error", title: "二维码加载失败", description: "请点击刷新二维码重试" }],
    ])
    const writes = gw.named("set_im_config").length
    click("im-weixin-cancel")
    await tick()
    expect(gw.named("stop_im_gateway")).toEqual([["stop_im_gateway", { platform: "weixin" }]])
    expect(gw.named("set_im_config").length).toBe(writes)
    expect(JSON.parse(gw.state.config).weixin.enabled).toBe(true)
    expect(weixinStatus()).toBe("未连接")
    const polls = gw.named("get_weixin_login_status").length
    await tick(10_000)
    expect(gw.named("get_weixin_login_status").length).toBe(polls)
  })

  it("a sign-in state without a QR address shows the placeholder; an expired one offers a fresh code", async () => {
    const gw = fakeGateway(baseConfig())
    gw.state.logins = [login("waiting_scan"), login("expired"), login("waiting_scan", "https://qr.example/2.png")]
    mount(gw)
    await tick()
    click("im-weixin-connect")
    await tick()
    expect($('[data-slot="im-qr-placeholder"]')?.textContent).toBe("加载二维码中...")
    await tick(2000)
    expect(weixinStatus()).toBe("二维码已过期")
    click("im-weixin-refresh")
    await tick()
    expect(gw.named("start_im_gateway").length).toBe(2)
    expect($('[data-slot="im-qr"]')?.getAttribute("src")).toBe("https://qr.example/2.png")
  })

  it("disconnect keeps the project while another platform is enabled and closes it when none is", async () => {
    for (const [dingtalk, expected] of [
      [true, ["/data/zentil/im-bot", "/w/next"]],
      [false, ["/w/next"]],
    ] as const) {
      const gw = fakeGateway({ ...baseConfig(), dingtalk: { enabled: dingtalk }, weixin: { enabled: true } }, { weixinConnected: true })
      const projects = fakeProjects(["/data/zentil/im-bot", "/w/next"])
      projects.route = "/data/zentil/im-bot"
      const { toast } = mount(gw, projects)
      await tick()
      click("im-weixin-disconnect")
      await tick()
      expect(toast).toHaveBeenCalledWith({ variant: "success", title: "微信已断开" })
      expect(JSON.parse(gw.state.config).weixin.enabled).toBe(false)
      expect(weixinStatus()).toBe("未连接")
      expect(projects.list).toEqual(expected)
      expect(projects.went).toEqual(dingtalk ? [] : ["/L3cvbmV4dA"])
      bot!.dispose()
      cleanup()
    }
  })
})

describe("a gateway that answers garbage", () => {
  it("a configuration that is not JSON ends the loading with a toast", async () => {
    const gw = fakeGateway(baseConfig())
    gw.state.config = "<html>502 Bad Gateway</html>"
    const { toast, log } = mount(gw)
    await tick()
    expect($('[data-slot="im-loading"]')).toBeNull()
    expect(toast).toHaveBeenCalledWith(expect.objectContaining({ variant: "error", title: "加载 IM 配置失败" }))
    expect(log.error).toHaveBeenCalledWith("Failed to load IM config:", expect.any(SyntaxError))
  })

  it("a sign-in state that is not JSON is logged and the poll goes on", async () => {
    const gw = fakeGateway(baseConfig())
    gw.state.logins = ["garbage", "null", login("scanned")]
    const { toast, log } = mount(gw)
    await tick()
    click("im-weixin-connect")
    await tick()
    expect(toast).toHaveBeenCalledWith(expect.objectContaining({ variant: "error", title: "连接微信失败" }))
    // The connect failed on its read, but its QR poll runs on.
    await tick(2000)
    expect(log.error).toHaveBeenCalledWith("Failed to poll Weixin login status:", expect.any(Error))
    await tick(2000)
    expect(gw.named("get_weixin_login_status").length).toBe(3)
  })

  it("a test answer that is not JSON toasts and closes the panel; a failing start leaves the idle view", async () => {
    const gw = fakeGateway(baseConfig(), { weixinConnected: true })
    gw.state.test = "Internal Server Error"
    const { toast } = mount(gw)
    await tick()
    click("im-test-weixin")
    expect($('[data-slot="im-test-body"]')?.textContent).toBe("正在测试连通性...")
    await tick()
    expect($('[data-component="im-test-layer"]')).toBeNull()
    expect(toast).toHaveBeenCalledWith(expect.objectContaining({ variant: "error", title: "测试失败" }))
    expect($('[data-action="im-test-weixin"]')?.textContent).toBe("立即测试")
  })
})

describe("Feishu", () => {
  it("without credentials: switch off and disabled, test greyed with the hint", async () => {
    const gw = fakeGateway({ ...baseConfig(), feishu: { enabled: false } })
    mount(gw)
    await tick()
    fireEvent.click($('[data-section="feishu"] [data-slot="im-section-header"]')!)
    const input = $('[data-slot="switch-input"]') as HTMLInputElement
    expect(input.checked).toBe(false)
    expect(input.disabled).toBe(true)
    expect(($('[data-action="im-test-feishu"]') as HTMLButtonElement).disabled).toBe(true)
    expect($('[data-action="im-test-feishu"]')?.hasAttribute("data-greyed")).toBe(true)
    expect($('[data-slot="im-hint"]')?.textContent).toBe("请先填写 App ID 和 App Secret 后再进行测试")
    expect(($('[data-field="appId"]') as HTMLInputElement).value).toBe("")
  })

  it("each keystroke saves the whole document; clearing a credential turns the switch off without stopping the gateway", async () => {
    const gw = fakeGateway({ ...baseConfig(), feishu: { enabled: true, appId: "cli", appSecret: "sec", mode: "ws" } })
    mount(gw)
    await tick()
    fireEvent.click($('[data-section="feishu"] [data-slot="im-section-header"]')!)
    expect(($('[data-slot="switch-input"]') as HTMLInputElement).checked).toBe(true)

    const id = $('[data-field="appId"]') as HTMLInputElement
    id.value = "cli2"
    fireEvent.input(id)
    await tick()
    expect(gw.named("set_im_config").length).toBe(1)
    expect(JSON.parse(gw.state.config)).toEqual({ ...baseConfig(), feishu: { enabled: true, appId: "cli2", appSecret: "sec", mode: "ws" } })

    const secret = $('[data-field="appSecret"]') as HTMLInputElement
    secret.value = ""
    fireEvent.input(secret)
    await tick()
    expect(JSON.parse(gw.state.config).feishu).toEqual({ enabled: false, appId: "cli2", appSecret: "", mode: "ws" })
    expect(($('[data-slot="switch-input"]') as HTMLInputElement).checked).toBe(false)
    expect(gw.named("stop_im_gateway")).toEqual([])
  })

  it("switching on starts the gateway and opens the project; a failure puts the document back", async () => {
    const gw = fakeGateway({ ...baseConfig(), feishu: { enabled: false, appId: "cli", appSecret: "sec" } })
    const { toast, projects } = mount(gw)
    await tick()
    await bot!.handleFeishuToggle(true)
    expect(toast).toHaveBeenCalledWith({ variant: "success", title: "飞书网关已启动" })
    expect(projects.list).toEqual(["/data/zentil/im-bot"])
    expect(bot!.imConfig()?.feishu.enabled).toBe(true)

    gw.state.fail.stop_im_gateway = "Failed to stop IM gateway: busy"
    await bot!.handleFeishuToggle(false)
    expect(toast).toHaveBeenLastCalledWith({ variant: "error", title: "停止网关失败", description: "Failed to stop IM gateway: busy" })
    expect(bot!.imConfig()?.feishu.enabled).toBe(true)
    expect(bot!.feishuToggling()).toBe(false)
    expect(projects.list).toEqual(["/data/zentil/im-bot"])
  })
})

describe("the test panel", () => {
  it("shows the verdict, each check in its colour with suggestions, and re-tests only with a platform", async () => {
    const gw = fakeGateway(baseConfig(), { weixinConnected: true })
    gw.state.test = JSON.stringify({
      platform: "weixin",
      verdict: "error",
      testedAt: "2026-12-13T10:00:00Z",
      checks: [
        { level: "pass", message: "reachable" },
        { level: "error", message: "token rejected", suggestion: "重新扫码" },
      ],
    })
    mount(gw)
    await tick()
    click("im-test-weixin")
    await tick()
    expect($('[data-slot="im-test-badge"]')?.textContent).toBe("失败")
    const checks = [...document.querySelectorAll<HTMLElement>('[data-slot="im-test-check"]')]
    expect(checks.map((c) => c.firstElementChild!.textContent)).toEqual(["PASS reachable", "FAIL token rejected"])
    expect((checks[1].firstElementChild as HTMLElement).style.color).toBe("rgb(220, 38, 38)")
    expect(checks[1].textContent).toContain("建议: 重新扫码")

    click("im-test-again")
    await tick()
    expect(gw.named("test_im_gateway").length).toBe(2)
    fireEvent.click($('[data-slot="im-test-panel"]')!)
    expect($('[data-component="im-test-layer"]')).not.toBeNull()
    fireEvent.click($('[data-component="im-test-layer"]')!)
    expect($('[data-component="im-test-layer"]')).toBeNull()

    gw.state.test = JSON.stringify({ verdict: "pass" })
    click("im-test-weixin")
    await tick()
    expect($('[data-slot="im-test-badge"]')?.textContent).toBe("通过")
    expect(document.querySelectorAll('[data-slot="im-test-check"]').length).toBe(0)
    click("im-test-again")
    await tick()
    expect(gw.named("test_im_gateway").length).toBe(3)
  })
})
