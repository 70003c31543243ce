// The bot dialog's state, handlers and polls. Lives as long as the dialog: `dispose` cancels the
// polls and nothing on the agent server is stopped by closing.
import { createSignal } from "solid-js"
import type { IMGatewayStatus } from "../../bridge/commands"
import {
  anyPlatformEnabled,
  errorMessage,
  loginOf,
  parseConfig,
  parseObject,
  QR_POLL_MS,
  STATUS_POLL_MS,
  withFeishuField,
  withPlatform,
  type ImConfig,
  type TestReport,
  type WeixinLogin,
} from "./bot-state"
import { closeImBotProject, openImBotProject, type ImBotProjects } from "./im-bot-project"

import type { Invoke } from "../../bridge/invoke"

export type ToastNotice = { variant: "success" | "error"; title: string; description?: string }

export interface BotDeps {
  invoke: Invoke
  toast(notice: ToastNotice): void
  log: Pick<Console, "error" | "warn">
  projects: ImBotProjects
}

export function createBotController(deps: BotDeps) {
  const [imConfig, setImConfig] = createSignal<ImConfig | null>(null)
  const [imStatus, setImStatus] = createSignal<IMGatewayStatus | null>(null)
  const [loading, setLoading] = createSignal(true)
  const [testingPlatform, setTestingPlatform] = createSignal<string | null>(null)
  const [testResult, setTestResult] = createSignal<TestReport | null>(null)
  const [showTestDialog, setShowTestDialog] = createSignal(false)
  const [weixinLogin, setWeixinLogin] = createSignal<WeixinLogin>(loginOf("idle"))
  const [weixinConnecting, setWeixinConnecting] = createSignal(false)
  const [qrErrorShown, setQrErrorShown] = createSignal(false)
  const [feishuToggling, setFeishuToggling] = createSignal(false)
  const [weixinExpanded, setWeixinExpanded] = createSignal(true)
  const [feishuExpanded, setFeishuExpanded] = createSignal(false)

  let qrTimer: ReturnType<typeof setInterval> | undefined
  let statusTimer: ReturnType<typeof setInterval> | undefined
  let disposed = false

  const failed = (title: string, error: unknown) => deps.toast({ variant: "error", title, description: errorMessage(error) })
  const saveConfig = (config: ImConfig) => deps.invoke("set_im_config", { config: JSON.stringify(config) })
  const readStatus = async () => setImStatus(await deps.invoke("get_im_status"))
  const readLogin = async () => setWeixinLogin(parseObject<WeixinLogin>(await deps.invoke("get_weixin_login_status")))

  function stopStatusPolling() {
    clearInterval(statusTimer)
    statusTimer = undefined
  }
  function startStatusPolling() {
    if (statusTimer !== undefined || disposed) return
    statusTimer = setInterval(async () => {
      try {
        await readStatus()
        if (imStatus()?.weixin?.connected !== true && weixinLogin().loginStatus === "confirmed") {
          setWeixinLogin(loginOf("expired"))
          stopStatusPolling()
        }
      } catch {
        // the next tick asks again
      }
    }, STATUS_POLL_MS)
  }

  function stopQrPolling() {
    clearInterval(qrTimer)
    qrTimer = undefined
  }
  function startQrPolling() {
    stopQrPolling()
    if (disposed) return
    qrTimer = setInterval(async () => {
      try {
        await readLogin()
        const state = weixinLogin().loginStatus
        if (state === "confirmed") {
          stopQrPolling()
          setWeixinConnecting(false)
          await readStatus()
          deps.toast({ variant: "success", title: "微信已连接", description: "可以通过微信发消息控制 Zentil" })
          startStatusPolling()
          await openImBotProject(deps.projects)
        } else if (state === "expired") {
          stopQrPolling()
          setWeixinConnecting(false)
        }
      } catch (error) {
        deps.log.error("Failed to poll Weixin login status:", error)
      }
    }, QR_POLL_MS)
  }

  async function loadData() {
    try {
      setImConfig(parseConfig(await deps.invoke("get_im_config")))
      await readStatus()
      if (imStatus()?.weixin?.connected === true) {
        setWeixinLogin(loginOf("confirmed"))
        startStatusPolling()
      }
    } catch (error) {
      deps.log.error("Failed to load IM config:", error)
      failed("加载 IM 配置失败", error)
    } finally {
      setLoading(false)
    }
  }

  async function handleWeixinConnect() {
    setWeixinConnecting(true)
    setQrErrorShown(false)
    setWeixinLogin(loginOf("idle"))
    try {
      const config = imConfig()
      if (config) {
        const next = withPlatform(config, "weixin", { enabled: true })
        setImConfig(next)
        await saveConfig(next)
      }
      await deps.invoke("start_im_gateway", { platform: "weixin" })
      startQrPolling()
      await readLogin()
    } catch (error) {
      setWeixinConnecting(false)
      failed("连接微信失败", error)
    }
  }

  async function handleWeixinCancel() {
    stopQrPolling()
    setWeixinConnecting(false)
    setWeixinLogin(loginOf("idle"))
    try {
      await deps.invoke("stop_im_gateway", { platform: "weixin" })
    } catch (error) {
      deps.log.warn("Failed to stop Weixin gateway during cancel:", error)
    }
  }

  async function handleWeixinRefreshQr() {
    stopQrPolling()
    setWeixinLogin(loginOf("idle"))
    await handleWeixinConnect()
  }

  async function handleWeixinDisconnect() {
    try {
      stopQrPolling()
      stopStatusPolling()
      await deps.invoke("stop_im_gateway", { platform: "weixin" })
      const config = imConfig()
      if (config) {
        const next = withPlatform(config, "weixin", { enabled: false })
        setImConfig(next)
        await saveConfig(next)
      }
      setWeixinLogin(loginOf("idle"))
      setWeixinConnecting(false)
      await readStatus()
      deps.toast({ variant: "success", title: "微信已断开" })
      closeIfAllDisabled()
    } catch (error) {
      failed("断开微信失败", error)
    }
  }

  function handleFeishuConfigChange(field: "appId" | "appSecret", text: string) {
    const config = imConfig()
    if (!config) return
    const next = withFeishuField(config, field, text)
    setImConfig(next)
    saveConfig(next).catch((error) => failed("保存配置失败", error))
  }

  async function handleFeishuToggle(on: boolean) {
    setFeishuToggling(true)
    const held = imConfig()
    try {
      if (held) {
        const next = withPlatform(held, "feishu", { enabled: on })
        setImConfig(next)
        await saveConfig(next)
      }
      if (on) {
        await deps.invoke("start_im_gateway", { platform: "feishu" })
        deps.toast({ variant: "success", title: "飞书网关已启动" })
        await readStatus()
        await openImBotProject(deps.projects)
      } else {
        await deps.invoke("stop_im_gateway", { platform: "feishu" })
        deps.toast({ variant: "success", title: "飞书网关已停止" })
        await readStatus()
        closeIfAllDisabled()
      }
    } catch (error) {
      setImConfig(held)
      failed(on ? "启动网关失败" : "停止网关失败", error)
    } finally {
      setFeishuToggling(false)
    }
  }

  function closeIfAllDisabled() {
    const config = imConfig()
    if (!config || anyPlatformEnabled(config)) return
    closeImBotProject(deps.projects)
  }

  async function handleTest(platform: string) {
    setTestingPlatform(platform)
    setShowTestDialog(true)
    setTestResult(null)
    try {
      setTestResult(parseObject<TestReport>(await deps.invoke("test_im_gateway", { platform })))
    } catch (error) {
      failed("测试失败", error)
      setShowTestDialog(false)
    } finally {
      setTestingPlatform(null)
    }
  }

  function handleQrError() {
    if (qrErrorShown()) return
    setQrErrorShown(true)
    deps.toast({ variant: "error", title: "二维码加载失败", description: "请点击刷新二维码重试" })
  }

  void loadData()

  return {
    imConfig,
    imStatus,
    loading,
    testingPlatform,
    testResult,
    showTestDialog,
    closeTestDialog: () => setShowTestDialog(false),
    weixinLogin,
    weixinConnecting,
    feishuToggling,
    weixinExpanded,
    toggleWeixin: () => setWeixinExpanded((v) => !v),
    feishuExpanded,
    toggleFeishu: () => setFeishuExpanded((v) => !v),
    handleWeixinConnect,
    handleWeixinCancel,
    handleWeixinRefreshQr,
    handleWeixinDisconnect,
    handleFeishuConfigChange,
    handleFeishuToggle,
    handleTest,
    handleQrError,
    dispose() {
      disposed = true
      stopQrPolling()
      stopStatusPolling()
    },
  }
}

export type BotController = ReturnType<typeof createBotController>
