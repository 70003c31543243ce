// The bot dialog: Weixin by QR sign-in, Feishu by application credentials and a switch, and the
// agent server's connectivity test for both. Its texts are fixed and do not follow the language.
import { useLocation, useNavigate } from "@solidjs/router"
import { For, onCleanup, Show, type JSX } from "solid-js"
import { invoke } from "../../bridge/invoke"
import { useGlobalSDK } from "../../context/global-sdk"
import { useGlobalSync } from "../../context/global-sync"
import { isListedProject } from "../../context/global-sync-loading"
import { useLayout } from "../../context/layout"
import { decode64 } from "../../context/routes-directory"
import { Dialog, Icon, showToast, Switch } from "../../ui"
import { createBotController, type BotController, type BotDeps } from "./bot-controller"
import {
  checkLevel,
  CONNECTED_COLOR,
  hasFeishuCredentials,
  IM_BOT_PROJECT_ID,
  testedAtText,
  verdictBadge,
  WEAK_COLOR,
  WEIXIN_STATUS,
  weixinLoginState,
} from "./bot-state"
import type { ImBotProjects } from "./im-bot-project"
import "./bot.css"

export function CollapsibleSection(props: {
  title: string
  icon: JSX.Element
  statusText: string
  statusColor: string
  expanded: boolean
  onToggle: () => void
  children: JSX.Element
  id?: string
}) {
  return (
    <section data-component="im-section" data-section={props.id}>
      <button type="button" data-slot="im-section-header" aria-expanded={props.expanded} onClick={() => props.onToggle()}>
        <span data-slot="im-section-icon">{props.icon}</span>
        <span data-slot="im-section-title">{props.title}</span>
        <span data-slot="im-section-status" style={{ color: props.statusColor }}>
          {props.statusText}
        </span>
        <Icon name={props.expanded ? "chevron-down" : "chevron-right"} size="small" />
      </button>
      <Show when={props.expanded}>
        <div data-slot="im-section-content">{props.children}</div>
      </Show>
    </section>
  )
}

export function SettingsRow(props: { title: string; description?: JSX.Element; descriptionColor?: string; last?: boolean; children?: JSX.Element }) {
  return (
    <div data-component="im-row" data-last={props.last ? "" : undefined}>
      <div data-slot="im-row-text">
        <div data-slot="im-row-title">{props.title}</div>
        <div data-slot="im-row-description" style={{ color: props.descriptionColor ?? WEAK_COLOR }}>
          {props.description}
        </div>
      </div>
      <div data-slot="im-row-control">{props.children}</div>
    </div>
  )
}

function TestButton(props: { bot: BotController; platform: string; disabled?: boolean }) {
  const running = () => props.bot.testingPlatform() !== null
  return (
    <button
      type="button"
      data-action={`im-test-${props.platform}`}
      data-slot="im-button"
      data-greyed={props.disabled ? "" : undefined}
      disabled={running() || props.disabled}
      onClick={() => void props.bot.handleTest(props.platform)}
    >
      {props.bot.testingPlatform() === props.platform ? "测试中..." : "立即测试"}
    </button>
  )
}

function WeixinPanel(props: { bot: BotController }) {
  const bot = props.bot
  const view = () => weixinLoginState(bot.imStatus(), bot.weixinConnecting(), bot.weixinLogin())
  const qr = () => bot.weixinLogin().qrcodeUrl
  return (
    <div data-slot="im-weixin" data-view={view()}>
      <Show when={view() === "idle"}>
        <div data-slot="im-panel-title">微信 IM 机器人</div>
        <div data-slot="im-panel-text">扫码连接微信，远程控制 Zentil</div>
        <div data-slot="im-panel-buttons">
          <button type="button" data-slot="im-button" data-variant="primary" data-action="im-weixin-connect" onClick={() => void bot.handleWeixinConnect()}>
            连接微信
          </button>
        </div>
      </Show>
      <Show when={view() === "waiting_scan"}>
        <div data-slot="im-panel-title">请用微信扫描二维码</div>
        <Show when={qr()} fallback={<div data-slot="im-qr-placeholder">加载二维码中...</div>}>
          <img data-slot="im-qr" src={qr()!} alt="微信登录二维码" width="180" height="180" onError={() => bot.handleQrError()} />
        </Show>
        <div data-slot="im-panel-text">打开微信，扫一扫上方二维码</div>
        <div data-slot="im-panel-buttons">
          <button type="button" data-slot="im-button" data-action="im-weixin-cancel" onClick={() => void bot.handleWeixinCancel()}>
            取消
          </button>
          <button type="button" data-slot="im-button" data-action="im-weixin-refresh" onClick={() => void bot.handleWeixinRefreshQr()}>
            刷新二维码
          </button>
        </div>
      </Show>
      <Show when={view() === "scanned"}>
        <Icon name="circle-check" size="large" style={{ color: CONNECTED_COLOR }} />
        <div data-slot="im-panel-title">已扫码</div>
        <div data-slot="im-panel-text">请在手机上确认登录...</div>
        <div data-slot="im-panel-buttons">
          <button type="button" data-slot="im-button" data-action="im-weixin-cancel" onClick={() => void bot.handleWeixinCancel()}>
            取消
          </button>
        </div>
      </Show>
      <Show when={view() === "expired"}>
        <div data-slot="im-panel-title" style={{ color: "#d97706" }}>
          二维码已过期
        </div>
        <div data-slot="im-panel-text">请重新获取二维码</div>
        <div data-slot="im-panel-buttons">
          <button type="button" data-slot="im-button" data-action="im-weixin-refresh" onClick={() => void bot.handleWeixinRefreshQr()}>
            刷新二维码
          </button>
        </div>
      </Show>
      <Show when={view() === "connected"}>
        <div data-slot="im-panel-title" style={{ color: CONNECTED_COLOR }}>
          <span data-slot="im-dot" /> 已连接
        </div>
        <div data-slot="im-panel-text">在微信中发消息即可控制 Zentil</div>
        <div data-slot="im-panel-buttons">
          <button type="button" data-slot="im-button" data-action="im-weixin-disconnect" onClick={() => void bot.handleWeixinDisconnect()}>
            断开连接
          </button>
        </div>
      </Show>
    </div>
  )
}

function TestPanel(props: { bot: BotController }) {
  const bot = props.bot
  const running = () => bot.testingPlatform() !== null
  const retest = () => {
    const platform = bot.testResult()?.platform
    if (platform) void bot.handleTest(platform)
  }
  return (
    <div data-component="im-test-layer" onClick={() => bot.closeTestDialog()}>
      <div data-slot="im-test-panel" onClick={(event) => event.stopPropagation()}>
        <header data-slot="im-test-header">
          <span>连通性测试结果</span>
          <button type="button" data-action="im-test-close-cross" aria-label="关闭" onClick={() => bot.closeTestDialog()}>
            <Icon name="close" size="small" />
          </button>
        </header>
        <div data-slot="im-test-body">
          <Show when={!running()} fallback={<div>正在测试连通性...</div>}>
            <Show when={bot.testResult()}>
              {(report) => {
                const badge = () => verdictBadge(report().verdict)
                return (
                  <>
                    <div data-slot="im-test-summary">
                      <span data-slot="im-test-badge" style={{ color: badge().color, background: badge().background }}>
                        {badge().text}
                      </span>
                      <span data-slot="im-test-time">{testedAtText(report().testedAt)}</span>
                    </div>
                    <For each={Array.isArray(report().checks) ? report().checks : []}>
                      {(check) => {
                        const level = checkLevel(check?.level)
                        return (
                          <div data-slot="im-test-check">
                            <div style={{ color: level.color }}>
                              {level.word} {check?.message ?? ""}
                            </div>
                            <Show when={check?.suggestion}>
                              <div data-slot="im-test-suggestion">建议: {check.suggestion}</div>
                            </Show>
                          </div>
                        )
                      }}
                    </For>
                  </>
                )
              }}
            </Show>
          </Show>
        </div>
        <footer data-slot="im-test-footer">
          <button type="button" data-slot="im-button" data-action="im-test-again" disabled={running()} onClick={retest}>
            重新测试
          </button>
          <button type="button" data-slot="im-button" data-action="im-test-close" onClick={() => bot.closeTestDialog()}>
            关闭
          </button>
        </footer>
      </div>
    </div>
  )
}

export function SettingsIM(props: { bot: BotController }) {
  const bot = props.bot
  const weixin = () => WEIXIN_STATUS[weixinLoginState(bot.imStatus(), bot.weixinConnecting(), bot.weixinLogin())]
  const feishuConnected = () => bot.imStatus()?.feishu?.connected === true
  const credentials = () => hasFeishuCredentials(bot.imConfig())
  const feishuEnabled = () => bot.imConfig()?.feishu?.enabled === true
  const field = (name: "appId" | "appSecret") => {
    const value = bot.imConfig()?.feishu?.[name]
    return typeof value === "string" ? value : ""
  }
  return (
    <div data-component="settings-im">
      <div data-slot="im-heading">
        <span data-slot="im-heading-tile">
          <Icon name="robot" />
        </span>
        <h2>IM 机器人</h2>
      </div>
      <Show when={!bot.loading()} fallback={<div data-slot="im-loading">加载中...</div>}>
        <CollapsibleSection
          id="weixin"
          title="微信连接"
          icon={<Icon name="speech-bubble" size="small" />}
          statusText={weixin().text}
          statusColor={weixin().color}
          expanded={bot.weixinExpanded()}
          onToggle={bot.toggleWeixin}
        >
          <div data-slot="im-card">
            <WeixinPanel bot={bot} />
          </div>
          <Show when={bot.imStatus()?.weixin?.connected === true}>
            <div data-slot="im-card">
              <SettingsRow title="测试微信连通性" description="验证连接是否正常" last>
                <TestButton bot={bot} platform="weixin" />
              </SettingsRow>
            </div>
          </Show>
        </CollapsibleSection>
        <CollapsibleSection
          id="feishu"
          title="飞书网关"
          icon={<Icon name="globe" size="small" />}
          statusText={feishuConnected() ? "已连接" : "未连接"}
          statusColor={feishuConnected() ? CONNECTED_COLOR : WEAK_COLOR}
          expanded={bot.feishuExpanded()}
          onToggle={bot.toggleFeishu}
        >
          <div data-slot="im-card">
            <SettingsRow
              title="启用飞书机器人"
              description={feishuConnected() ? "已连接" : "未连接"}
              descriptionColor={feishuConnected() ? CONNECTED_COLOR : undefined}
              last
            >
              <Switch
                label="启用飞书机器人"
                checked={feishuEnabled() && credentials()}
                disabled={bot.feishuToggling() || (!feishuEnabled() && !credentials())}
                onChange={(on) => void bot.handleFeishuToggle(on)}
              />
            </SettingsRow>
          </div>
          <div data-slot="im-card">
            <SettingsRow title="App ID" description="飞书应用的唯一标识">
              <input data-slot="im-input" data-field="appId" type="text" placeholder="输入飞书应用 ID" value={field("appId")}
                onInput={(event) => bot.handleFeishuConfigChange("appId", event.currentTarget.value)} />
            </SettingsRow>
            <SettingsRow title="App Secret" description="飞书应用的密钥" last>
              <input data-slot="im-input" data-field="appSecret" type="password" placeholder="输入飞书应用密钥" value={field("appSecret")}
                onInput={(event) => bot.handleFeishuConfigChange("appSecret", event.currentTarget.value)} />
            </SettingsRow>
          </div>
          <div data-slot="im-card">
            <SettingsRow title="测试飞书连通性" description="验证凭证是否正确、网关是否可用" last>
              <TestButton bot={bot} platform="feishu" disabled={!credentials()} />
            </SettingsRow>
            <Show when={!credentials()}>
              <div data-slot="im-hint">请先填写 App ID 和 App Secret 后再进行测试</div>
            </Show>
          </div>
        </CollapsibleSection>
      </Show>
      <Show when={bot.showTestDialog()}>
        <TestPanel bot={bot} />
      </Show>
    </div>
  )
}

/** The sidebar's "im-bot" project, through the frame's contexts. */
function useImBotProjects(): ImBotProjects {
  const globalSync = useGlobalSync()
  const sdk = useGlobalSDK()
  const layout = useLayout()
  const location = useLocation()
  const navigate = useNavigate()
  return {
    async find() {
      const known = globalSync.data.project.find((p) => p.id === IM_BOT_PROJECT_ID)
      if (known) return known.worktree
      // The server registers the project when a gateway first starts: ask for the fresh list.
      const reply = await sdk.client.project.list().catch(() => undefined)
      const listed = (reply?.data ?? []).find((p) => p.id === IM_BOT_PROJECT_ID)
      return isListedProject(listed) ? listed.worktree : undefined
    },
    openList: () => layout.projects.list().map((p) => p.worktree),
    open: (worktree) => layout.projects.open(worktree),
    close: (worktree) => layout.projects.close(worktree),
    routeDirectory: () => decode64(location.pathname.split("/")[1] || undefined),
    navigate: (path) => navigate(path),
  }
}

export function DialogIMBot(props: { deps?: Partial<BotDeps> }) {
  const projects = props.deps?.projects ?? useImBotProjects()
  const bot = createBotController({
    invoke,
    toast: (notice) => void showToast(notice),
    log: console,
    ...props.deps,
    projects,
  })
  onCleanup(() => bot.dispose())
  return (
    <Dialog size="large" transition class="im-bot-dialog">
      <SettingsIM bot={bot} />
    </Dialog>
  )
}
