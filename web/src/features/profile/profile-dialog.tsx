// The signed-in user's profile: plan and credits, the vendor's pages, the invitation link, the
// message inbox, the memory switch, the version with its update check, and sign-out.
import { createSignal, For, onMount, Show } from "solid-js"
import { useLanguage } from "../../context/language"
import { usePlatform } from "../../context/platform"
import { Button } from "../../ui/button"
import { Switch } from "../../ui/controls"
import { Dialog } from "../../ui/dialog"
import { useDialog } from "../../ui/dialog-stack"
import { showToast } from "../../ui/toast"
import { AUTH_STORAGE_KEY } from "../auth/types"
import { credits, formatCredits, planOf } from "./credits"
import { createInboxClient, fetchUserInfo, type InboxClient, type InboxMessage, type UserInfo } from "./inbox"
import { loadAuth, vendorFetch, vendorServiceUrls, type VendorFetch } from "./vendor"
import "./profile.css"

export const MEMORY_KEY = "zentil_memory_enabled"
const MB = 1_048_576

export type ProfileDeps = {
  urls: ReturnType<typeof vendorServiceUrls>
  fetch: VendorFetch
  storage: Storage
  reload: () => void
  /** Called when the dialog opens, so the sidebar's dot follows what is read here. */
  onUnreadChanged?: () => void
}

function defaultDeps(): ProfileDeps {
  return { urls: vendorServiceUrls(), fetch: vendorFetch(), storage: localStorage, reload: () => location.reload() }
}

const zhDate = (value: string | number | undefined) => {
  if (value === undefined || value === "") return ""
  const date = new Date(value)
  return Number.isNaN(date.getTime()) ? "" : date.toLocaleDateString("zh-CN")
}

export function UserProfileDialog(props: { deps?: Partial<ProfileDeps> }) {
  const deps: ProfileDeps = { ...defaultDeps(), ...props.deps }
  const { t, locale } = useLanguage()
  const platform = usePlatform()
  const dialog = useDialog()
  const auth = loadAuth(deps.storage)
  const token = typeof auth?.token === "string" ? auth.token : ""
  const username = typeof auth?.username === "string" ? auth.username : ""
  const inbox: InboxClient = createInboxClient(deps.urls.inbox, deps.fetch, () => token)

  const [info, setInfo] = createSignal<UserInfo>({ quota: auth?.quota as number | undefined, used_quota: auth?.usedQuota as number | undefined })
  const [messages, setMessages] = createSignal<InboxMessage[]>([])
  const [loadingMessages, setLoadingMessages] = createSignal(true)
  const [messagesOpen, setMessagesOpen] = createSignal(false)
  const [expanded, setExpanded] = createSignal<InboxMessage["id"] | null>(null)
  const [memory, setMemory] = createSignal(deps.storage.getItem(MEMORY_KEY) !== "false")
  const [invoice, setInvoice] = createSignal(false)
  const [copied, setCopied] = createSignal(false)
  const [checking, setChecking] = createSignal(false)
  const [update, setUpdate] = createSignal<{ available: boolean; version?: string } | null>(null)
  const [updateError, setUpdateError] = createSignal("")
  const [progress, setProgress] = createSignal<{ done: number; total: number } | null>(null)
  const [updating, setUpdating] = createSignal(false)

  onMount(() => {
    if (!token) return
    deps.onUnreadChanged?.()
    void fetchUserInfo(deps.urls.account, deps.fetch, token).then((next) => next && setInfo(next))
    void inbox.fetchMessages(1, 10).then((page) => {
      setMessages(page.items)
      setMessagesOpen(page.items.some((m) => !m.is_read))
      setLoadingMessages(false)
    })
  })

  const unread = () => messages().filter((m) => !m.is_read).length
  const sum = () => credits(info().quota, info().used_quota)
  const plan = () => planOf(info().subscription_plan ?? "")
  const page = (path: string) => platform.openLink(deps.urls.site + path)
  const inviteLink = () => `${deps.urls.site}/invite/${encodeURIComponent(String(info().aff_code ?? ""))}`

  const clickMessage = (message: InboxMessage) => {
    setExpanded((current) => (current === message.id ? null : message.id))
    if (message.is_read) return
    void inbox.markMsgRead(message.id).then(() => deps.onUnreadChanged?.())
    setMessages((list) => list.map((m) => (m.id === message.id ? { ...m, is_read: true } : m)))
  }
  const markAll = async () => {
    await inbox.markAllMsgRead()
    setMessages((list) => list.map((m) => ({ ...m, is_read: true })))
    deps.onUnreadChanged?.()
  }
  const switchMemory = (on: boolean) => {
    setMemory(on)
    try {
      deps.storage.setItem(MEMORY_KEY, on ? "true" : "false")
    } catch {
      // the agent's file below still follows the switch
    }
    void platform.writeMemoryState(on).catch(() => {})
  }
  const copyInvite = async () => {
    try {
      await navigator.clipboard.writeText(inviteLink())
      setCopied(true)
      setTimeout(() => setCopied(false), 2000)
    } catch {
      // clipboard unavailable: the link stays visible to copy by hand
    }
  }
  const checkUpdate = async () => {
    setUpdateError("")
    if (!platform.checkUpdate) return setUpdateError(t("profile.version.updateNotSupported") ?? "")
    setChecking(true)
    try {
      const result = await platform.checkUpdate()
      setUpdate({ available: result.updateAvailable, version: result.version })
    } catch {
      setUpdateError(t("profile.version.updateError") ?? "")
    } finally {
      setChecking(false)
    }
  }
  const runUpdate = async () => {
    if (!platform.update) return
    setUpdating(true)
    let done = 0
    try {
      await platform.update((chunk, total) => {
        done += chunk
        setProgress({ done, total: total ?? 0 })
      })
    } catch {
      setUpdateError(t("profile.version.updateFailed") ?? "")
      setProgress(null)
      setUpdating(false)
    }
  }
  const signOut = () => {
    deps.storage.removeItem(AUTH_STORAGE_KEY)
    showToast({ variant: "success", title: t("profile.toast.logout.title"), description: t("profile.toast.logout.description") })
    dialog.close()
    setTimeout(() => deps.reload(), 1000)
  }

  return (
    <Dialog title={t("profile.title")} class="profile-dialog">
      <Show when={token} fallback={<p data-slot="profile-signed-out">{t("profile.notLoggedIn")}</p>}>
        <header class="profile-head">
          <span class="profile-avatar" style={{ color: plan().text, "border-color": plan().border }}>
            {(username[0] ?? "U").toUpperCase()}
          </span>
          <div class="min-w-0 flex-1">
            <div class="font-medium" data-slot="profile-name">{username}</div>
            <div class="text-xs opacity-70">{t("profile.loginDate", { date: zhDate(auth?.loginTime as number | undefined) })}</div>
          </div>
          <span data-slot="plan-badge" class="plan-badge" style={{ color: plan().text, "border-color": plan().border }}>
            {plan().symbol} {plan().label}
          </span>
        </header>

        <nav class="profile-links">
          <button type="button" onClick={() => page("/pricing.html")}>📊 {t("profile.account.manageSubscription")}</button>
          <button type="button" onClick={() => page("/dashboard.html")}>📈 详细用量</button>
          <button type="button" onClick={() => page("/dashboard.html")}>🔑 {t("profile.account.changePassword")}</button>
          <button type="button" onClick={() => setInvoice(true)}>🧾 申请发票</button>
          <button type="button" onClick={() => page("/feedback.html?username=" + encodeURIComponent(username))}>📣 问题反馈</button>
        </nav>

        <section data-slot="profile-credits" class="profile-section">
          <h3>{t("profile.section.credits")}</h3>
          <div class="profile-credit-row">
            <span>{t("profile.credits.used")} <b data-slot="credits-used">{formatCredits(sum().used, locale())}</b></span>
            <span>{t("profile.credits.remaining")} <b data-slot="credits-remaining">{formatCredits(sum().remaining, locale())}</b></span>
            <span>{t("profile.credits.total")} <b data-slot="credits-total">{formatCredits(sum().total, locale())}</b></span>
          </div>
          <div class="profile-bar">
            <div style={{ width: `${sum().percent}%`, background: sum().color }} />
          </div>
          <span data-slot="credits-percent" class="text-xs">{sum().percent}%</span>
        </section>

        <Show when={info().aff_code}>
          <section data-slot="profile-invite" class="profile-section">
            <h3>邀请好友</h3>
            <p class="text-xs">
              邀请好友注册，你和好友各得<b class="profile-em">2,000 积分</b>；好友首次付费，你再得<b class="profile-em">10,000 积分</b>
            </p>
            <p class="text-xs opacity-70">你的专属邀请链接</p>
            <code class="profile-link">{inviteLink()}</code>
            <Button classList={{ "profile-copied": copied() }} onClick={copyInvite}>
              {copied() ? "已复制邀请链接" : "复制邀请链接"}
            </Button>
          </section>
        </Show>

        <section data-slot="profile-messages" class="profile-section">
          <button type="button" class="profile-section-toggle" onClick={() => setMessagesOpen(!messagesOpen())}>
            消息通知
            <Show when={unread() > 0}>
              <span data-slot="messages-unread" class="profile-count">{unread()}</span>
            </Show>
          </button>
          <Show when={messagesOpen()}>
            <Show when={!loadingMessages()} fallback={<p>加载中...</p>}>
              <Show when={messages().length > 0} fallback={<p>暂无消息</p>}>
                <Show when={unread() > 0}>
                  <button type="button" data-action="mark-all-read" class="profile-mark-all" onClick={() => void markAll()}>
                    全部已读
                  </button>
                </Show>
                <ul class="profile-messages">
                  <For each={messages()}>
                    {(m) => (
                      <li data-slot="message" data-unread={m.is_read ? undefined : ""} onClick={() => clickMessage(m)}>
                        <div class="flex items-center gap-1">
                          <Show when={!m.is_read}>
                            <span class="profile-dot">●</span>
                          </Show>
                          <span classList={{ "font-semibold": !m.is_read }} class="flex-1 truncate">{m.title}</span>
                          <span class="text-xs opacity-60">{zhDate(m.created_at)}</span>
                        </div>
                        <p classList={{ truncate: expanded() !== m.id }} class="text-xs opacity-80">{m.body}</p>
                      </li>
                    )}
                  </For>
                </ul>
              </Show>
            </Show>
          </Show>
        </section>

        <section class="profile-section profile-memory">
          <div class="flex-1">
            <h3>🧠 跨对话记忆</h3>
            <p class="text-xs opacity-70">开启后，Zentil会记住你在不同对话中提到的偏好和背景</p>
          </div>
          <Switch checked={memory()} onChange={switchMemory} label="跨对话记忆" />
        </section>

        <section class="profile-section">
          <div class="flex items-center gap-2">
            <span>{t("profile.version.current")} {platform.version || "dev"}</span>
            <Button disabled={checking()} onClick={() => void checkUpdate()}>
              {checking() ? t("profile.version.checking") : t("profile.version.check")}
            </Button>
          </div>
          <Show when={update()}>
            {(u) => (
              <Show when={u().available} fallback={<p class="profile-latest">{t("profile.version.latest")}</p>}>
                <p class="profile-new">{t("profile.version.newVersion", { version: u().version ?? "" })}</p>
                <Button disabled={updating()} onClick={() => void runUpdate()}>
                  {updating() ? t("profile.version.downloading") : t("profile.version.updateTo", { version: u().version ?? "" })}
                </Button>
              </Show>
            )}
          </Show>
          <Show when={progress()}>
            {(p) => (
              <div data-slot="update-progress" class="text-xs">
                {(p().done / MB).toFixed(1)} MB / {(p().total / MB).toFixed(1)} MB · {p().total > 0 ? Math.min(100, Math.round((p().done / p().total) * 100)) : 0}%
              </div>
            )}
          </Show>
          <Show when={updateError()}>
            <p class="profile-error">{updateError()}</p>
          </Show>
        </section>

        <footer class="flex justify-end gap-2">
          <Button variant="ghost" data-action="sign-out" onClick={signOut}>{t("profile.action.logout")}</Button>
          <Button onClick={() => dialog.close()}>{t("profile.action.close")}</Button>
        </footer>
      </Show>

      <Show when={invoice()}>
        <div class="profile-invoice" onClick={() => setInvoice(false)}>
          <div class="profile-invoice-card" onClick={(e) => e.stopPropagation()}>
            <h3>📄 申请发票</h3>
            <p>充值后可申请电子发票</p>
            <p>🔔 在线开票功能预计将于一周内上线。届时您可在此直接填写开票信息，系统自动完成开票。</p>
            <Button onClick={() => setInvoice(false)}>知道了</Button>
          </div>
        </div>
      </Show>
    </Dialog>
  )
}
