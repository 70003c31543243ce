// The research digest: the header button with its badge, and the dialog with a day's papers by
// topic, the calendar of digest days and the paper search. Paper texts are shown as text only.
import { createSignal, For, onCleanup, onMount, Show } from "solid-js"
import { Dialog } from "../../ui/dialog"
import { useDialog } from "../../ui/dialog-stack"
import { Icon } from "../../ui/icon"
import { storedToken, vendorServiceUrls } from "../profile/vendor"
import {
  authorLine,
  calendarGrid,
  cleanAbstract,
  createDigestClient,
  getReadDates,
  LAST_READ_KEY,
  markDateRead,
  ONBOARDED_KEY,
  paperHasContent,
  paperLink,
  shiftMonth,
  shownTopics,
  todayUtc,
  unreadCount,
  type Digest,
  type DigestClient,
  type Paper,
} from "./digest"
import { createPreferencesClient, type PreferencesClient } from "./digest"
import { DialogResearchPreferences } from "./preferences-dialog"
import "./digest.css"

export const SEARCH_DELAY_MS = 400

function safeGet(key: string): string | null {
  try {
    return localStorage.getItem(key)
  } catch {
    return null
  }
}
function safeSet(key: string, value: string) {
  try {
    localStorage.setItem(key, value)
  } catch {
    // storage blocked: the badge counts again next time
  }
}

/** The user id the digest service knows: "zentil_username", else the stored sign-in's user name. */
export function getUserId(): string {
  const explicit = safeGet("zentil_username")
  if (explicit) return explicit
  try {
    const record = JSON.parse(safeGet("zentil_oneapi_auth") ?? "null") as { username?: unknown } | null
    return typeof record?.username === "string" ? record.username : ""
  } catch {
    return ""
  }
}

const defaultClient = () => createDigestClient(vendorServiceUrls().digest, (u, i) => globalThis.fetch(u, i), () => storedToken())
const defaultPreferences = () => createPreferencesClient(vendorServiceUrls().digest, (u, i) => globalThis.fetch(u, i), () => storedToken())

export function ResearchDigestButton(props: { client?: DigestClient; preferences?: PreferencesClient }) {
  const client = props.client ?? defaultClient()
  const preferences = props.preferences ?? defaultPreferences()
  const dialog = useDialog()
  const [count, setCount] = createSignal(0)
  onMount(() => {
    client
      .dates()
      .then((dates) => setCount(unreadCount(dates, safeGet(LAST_READ_KEY))))
      .catch(() => setCount(0))
  })
  const open = () => {
    safeSet(LAST_READ_KEY, todayUtc())
    setCount(0)
    dialog.show(() => <DialogResearchExpress client={client} preferences={preferences} />)
  }
  return (
    <button type="button" data-action="research-digest" class="digest-button" data-unread={count() > 0 ? "" : undefined} aria-label="研究速递" title="研究速递" onClick={open}>
      <Icon name="glasses" />
      <span>研究速递</span>
      <Show when={count() > 0}>
        <span data-slot="digest-badge" class="digest-badge">{count()}</span>
      </Show>
    </button>
  )
}

function PaperCard(props: { paper: Paper }) {
  const link = () => paperLink(props.paper)
  const cleaned = () => cleanAbstract(props.paper.abstract)
  return (
    <article data-slot="paper" class="digest-paper">
      <Show when={link()} fallback={<h4>{props.paper.title}</h4>}>
        <a href={link()!} target="_blank" rel="noopener noreferrer" class="external-link">
          <h4>{props.paper.title}</h4>
        </a>
      </Show>
      <p class="digest-meta">
        {props.paper.journal}
        {props.paper.journal && props.paper.authors.length > 0 ? " · " : ""}
        {authorLine(props.paper.authors)}
      </p>
      <Show
        when={props.paper.cn_summary}
        fallback={
          <Show when={cleaned()}>
            <p class="digest-abstract">{cleaned().length > 200 ? cleaned().slice(0, 200) + "..." : cleaned()}</p>
          </Show>
        }
      >
        <p>{props.paper.cn_summary}</p>
      </Show>
      <Show when={cleaned().length > 80}>
        <details>
          <summary>查看摘要原文</summary>
          <p class="digest-abstract">{cleaned()}</p>
        </details>
      </Show>
    </article>
  )
}

function CustomCalendar(props: { value: string | null; available: string[]; read: Set<string>; onChange: (day: string) => void }) {
  const start = (props.value ?? todayUtc()).split("-").map(Number)
  const [month, setMonth] = createSignal({ year: start[0], month: start[1] })
  const [open, setOpen] = createSignal(false)
  const unread = (day: string) => props.available.includes(day) && !props.read.has(day)
  const shown = () => (props.value ?? todayUtc()).replaceAll("-", "/")
  return (
    <div class="digest-calendar">
      <button type="button" data-slot="calendar-trigger" onClick={() => setOpen(!open())}>
        {shown()}
        <Show when={props.available.some(unread)}>
          <span data-slot="calendar-unread" class="digest-dot digest-dot-red" />
        </Show>
      </button>
      <Show when={open()}>
        <div class="digest-calendar-drop">
          <div class="flex items-center justify-between">
            <button type="button" onClick={() => setMonth(shiftMonth(month().year, month().month, -1))}>◀</button>
            <span>{month().year}年{month().month}月</span>
            <button type="button" onClick={() => setMonth(shiftMonth(month().year, month().month, 1))}>▶</button>
          </div>
          <div class="digest-grid">
            <For each={["日", "一", "二", "三", "四", "五", "六"]}>{(d) => <span class="opacity-60">{d}</span>}</For>
            <For each={calendarGrid(month().year, month().month)}>
              {(day) => (
                <Show when={day} fallback={<span />}>
                  <button
                    type="button"
                    data-day={day!}
                    data-chosen={day === props.value ? "" : undefined}
                    data-today={day === todayUtc() ? "" : undefined}
                    onClick={() => {
                      setOpen(false)
                      props.onChange(day!)
                    }}
                  >
                    {Number(day!.slice(8))}
                    <Show when={props.available.includes(day!)}>
                      <span class="digest-dot" classList={{ "digest-dot-red": unread(day!) }} data-unread={unread(day!) ? "" : undefined} />
                    </Show>
                  </button>
                </Show>
              )}
            </For>
          </div>
        </div>
      </Show>
    </div>
  )
}

export function DialogResearchExpress(props: { client: DigestClient; preferences?: PreferencesClient }) {
  const dialog = useDialog()
  const [digest, setDigest] = createSignal<Digest | null>(null)
  const [loading, setLoading] = createSignal(true)
  const [error, setError] = createSignal("")
  const [day, setDay] = createSignal<string | null>(null)
  const [topic, setTopic] = createSignal<string | null>(null)
  const [available, setAvailable] = createSignal<string[]>([])
  const [read, setRead] = createSignal(getReadDates(localStorage))
  const [search, setSearch] = createSignal("")
  const [results, setResults] = createSignal<Paper[] | null>(null)
  const [welcome, setWelcome] = createSignal(safeGet(ONBOARDED_KEY) !== "true")
  let searchTimer: ReturnType<typeof setTimeout> | undefined
  onCleanup(() => clearTimeout(searchTimer))

  const loadDigest = async (chosen: string | null) => {
    setLoading(true)
    setError("")
    setResults(null)
    setSearch("")
    try {
      setDigest(await props.client.digest(chosen, getUserId()))
    } catch (e) {
      setError((e instanceof Error && e.message) || "加载失败")
    } finally {
      setLoading(false)
    }
  }
  onMount(() => {
    void loadDigest(null)
    props.client.dates().then(setAvailable, () => {})
  })
  const handleSearch = async () => {
    clearTimeout(searchTimer)
    const q = search().trim()
    if (!q) return setResults(null)
    try {
      setResults(await props.client.searchPapers(q))
    } catch {
      // search failures are silent
    }
  }
  const onSearchInput = (text: string) => {
    setSearch(text)
    clearTimeout(searchTimer)
    if (!text) return setResults(null)
    searchTimer = setTimeout(() => void handleSearch(), SEARCH_DELAY_MS)
  }
  const onDateChange = (chosen: string) => {
    setDay(chosen)
    setTopic(null)
    markDateRead(localStorage, chosen)
    setRead(getReadDates(localStorage))
    void loadDigest(chosen)
  }
  const skipWelcome = () => {
    safeSet(ONBOARDED_KEY, "true")
    setWelcome(false)
  }
  const openPreferences = () => {
    const preferences = props.preferences
    dialog.close()
    if (!preferences) return
    setTimeout(() => dialog.show(() => <DialogResearchPreferences client={preferences} userId={getUserId()} onSaved={() => safeSet(ONBOARDED_KEY, "true")} />), 200)
  }
  const shown = () => shownTopics(digest(), topic())
  const shownCount = () => shown().reduce((n, [, papers]) => n + papers.length, 0)

  return (
    <Dialog title="研究速递" size="large" class="digest-dialog">
      <div class="digest-toolbar">
        <input
          data-slot="digest-search"
          class="digest-input"
          placeholder="搜索论文..."
          value={search()}
          onInput={(e) => onSearchInput(e.currentTarget.value)}
          onKeyDown={(e) => e.key === "Enter" && void handleSearch()}
        />
        <CustomCalendar value={day()} available={available()} read={read()} onChange={onDateChange} />
      </div>
      <Show when={digest() && Object.keys(digest()!.topics).length > 0}>
        <div class="digest-chips">
          <button type="button" aria-pressed={topic() === null} onClick={() => setTopic(null)}>全部</button>
          <For each={Object.keys(digest()!.topics)}>
            {(name) => (
              <button type="button" aria-pressed={topic() === name} onClick={() => setTopic(topic() === name ? null : name)}>
                {name}
              </button>
            )}
          </For>
        </div>
      </Show>
      <div class="digest-content">
        <Show when={!loading()} fallback={<For each={[1, 2, 3]}>{() => <div data-slot="skeleton" class="digest-skeleton" />}</For>}>
          <Show
            when={!error()}
            fallback={
              <div data-slot="digest-error" class="digest-error">
                <h4>加载失败</h4>
                <p>无法连接到研究速递服务。请确认后端服务已启动。</p>
                <p>错误: {error()}</p>
                <button type="button" onClick={() => void loadDigest(day())}>重试</button>
              </div>
            }
          >
            <Show
              when={results() === null}
              fallback={
                <Show
                  when={results()!.length > 0}
                  fallback={
                    <div class="digest-empty">
                      <p>未找到匹配论文</p>
                      <p>尝试使用不同的搜索词</p>
                    </div>
                  }
                >
                  <h3>搜索结果 ({results()!.length})</h3>
                  <For each={results()!.filter(paperHasContent)}>{(p) => <PaperCard paper={p} />}</For>
                </Show>
              }
            >
              <Show
                when={!welcome()}
                fallback={
                  <div data-slot="digest-welcome" class="digest-welcome">
                    <h3>欢迎使用研究速递</h3>
                    <p>研究速递每天为你推送最新的学术论文摘要。</p>
                    <p><b>第一步</b>：设置你感兴趣的研究主题和期刊</p>
                    <p><b>第二步</b>：每天打开即可查看今日推荐论文</p>
                    <button type="button" class="digest-primary" data-action="digest-set-interests" onClick={openPreferences}>设置我的研究兴趣</button>
                    <button type="button" class="digest-link" onClick={skipWelcome}>跳过，使用默认主题</button>
                  </div>
                }
              >
                <Show
                  when={shown().length > 0}
                  fallback={
                    <div class="digest-empty">
                      <p>暂无匹配论文</p>
                      <p>选定日期范围内没有匹配你订阅主题的论文。 试试选择其他日期或调整订阅关键词。</p>
                    </div>
                  }
                >
                  <For each={shown()}>
                    {([name, papers]) => (
                      <section data-slot="digest-topic">
                        <h3>
                          {name} <span class="opacity-60">{papers.length}</span>
                        </h3>
                        <For each={papers}>{(p) => <PaperCard paper={p} />}</For>
                      </section>
                    )}
                  </For>
                </Show>
              </Show>
            </Show>
          </Show>
        </Show>
      </div>
      <Show when={!loading() && !error()}>
        <footer data-slot="digest-footer" class="digest-footer">
          共 {shownCount()} 篇匹配论文
          {digest()?.date ? ` · ${digest()!.date}` : ""}
          <button type="button" class="digest-link ml-2" data-action="digest-preferences" onClick={openPreferences}>偏好设置</button>
        </footer>
      </Show>
    </Dialog>
  )
}
