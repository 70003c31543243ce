// The session's controls in the title bar (file search, context usage, review toggle), the
// session's title row and the "context" tab: figures, an estimate of what fills the input, the
// system prompt and the raw messages.
import { createMemo, For, Show } from "solid-js"
import type { Message } from "../../client/types"
import { useCommand } from "../../context/command"
import { useSync } from "../../context/directory-sync"
import { useLanguage } from "../../context/language"
import { useLayout } from "../../context/layout"
import { useProviders } from "../../context/providers"
import { IconButton } from "../../ui/button"
import { Tooltip, TooltipKeybind } from "../../ui/controls"
import { Icon } from "../../ui/icon"
import { Markdown } from "../markdown/markdown"
import { TitlebarMount } from "../titlebar"
import { breakdown, characterCounts, progressDash, tokenTotal, totalCost, usageMessage, usagePercent, type Segment } from "./context-usage"
import "./session-header.css"

const CONTEXT_TAB = "context"

function useT() {
  const language = useLanguage()
  return (key: string, params?: Record<string, string>) => language.t(key, params) ?? key
}

const lastSegment = (path: string | undefined) => (path ?? "").replace(/[\\/]+$/, "").split(/[\\/]/).pop() ?? ""

/** The figures of a session's context, from its messages and the provider list. */
function useContextFigures(sessionID: () => string) {
  const sync = useSync()
  const providers = useProviders()
  const language = useLanguage()
  const messages = () => sync.data.message[sessionID()] ?? []
  const usage = createMemo(() => usageMessage(messages()))
  const model = createMemo(() => {
    const m = usage() as (Message & { providerID?: string; modelID?: string }) | undefined
    if (!m) return undefined
    const provider = providers.all().find((p) => p.id === m.providerID)
    const info = provider?.models?.[m.modelID ?? ""] as { name?: string; limit?: { context?: number } } | undefined
    return { providerID: m.providerID, modelID: m.modelID, provider, info }
  })
  const total = () => (usage() ? tokenTotal(usage()!) : 0)
  const limit = () => model()?.info?.limit?.context
  const percent = () => usagePercent(total(), limit())
  const cost = () => new Intl.NumberFormat(language.locale(), { style: "currency", currency: "USD" }).format(totalCost(messages()))
  const number = (n: number | undefined) => (n === undefined ? "—" : new Intl.NumberFormat(language.locale()).format(n))
  return { sync, messages, usage, model, total, limit, percent, cost, number }
}

/** `ProgressCircle`: a 16-unit ring filled to `percent`. */
export function ProgressCircle(props: { percent: number; size?: number; stroke?: number }) {
  const dash = () => progressDash(props.percent, props.stroke ?? 3)
  return (
    <svg data-component="progress-circle" width={props.size ?? 16} height={props.size ?? 16} viewBox="0 0 16 16" aria-hidden="true">
      <circle cx="8" cy="8" r={dash().r} fill="none" stroke="var(--border-base)" stroke-width={props.stroke ?? 3} />
      <circle
        cx="8"
        cy="8"
        r={dash().r}
        fill="none"
        stroke="var(--icon-strong-base, currentColor)"
        stroke-width={props.stroke ?? 3}
        stroke-dasharray={String(dash().circumference)}
        stroke-dashoffset={String(dash().offset)}
        transform="rotate(-90 8 8)"
      />
    </svg>
  )
}

/** The context usage ring with its tooltip; as a button it opens the "context" tab. */
export function SessionContextUsage(props: { sessionID: string; viewKey: string; button?: boolean }) {
  const t = useT()
  const layout = useLayout()
  const figures = useContextFigures(() => props.sessionID)
  const tip = () => (
    <div data-slot="context-usage-tip">
      <div>
        {figures.number(figures.total())} {t("context.usage.tokens")}
      </div>
      <div>
        {figures.percent() ?? 0}% {t("context.usage.usage")}
      </div>
      <div>
        {figures.cost()} {t("context.usage.cost")}
      </div>
    </div>
  )
  const ring = () => <ProgressCircle percent={figures.percent() ?? 0} stroke={2} />
  const open = () => {
    layout.fileTree.open()
    layout.fileTree.setTab("all")
    const tabs = layout.tabs(props.viewKey)
    tabs.open(CONTEXT_TAB)
    tabs.setActive(CONTEXT_TAB)
  }
  return (
    <Tooltip title={tip()} placement="bottom">
      <Show when={props.button} fallback={<span data-component="context-usage">{ring()}</span>}>
        <button type="button" data-component="context-usage" data-action="context-usage" aria-label={t("context.usage.view")} onClick={open}>
          {ring()}
        </button>
      </Show>
    </Tooltip>
  )
}

/** The title bar's search button (centre) and the review toggle and context usage (right). */
export function SessionHeader(props: { directory: string; sessionID?: string; viewKey: string }) {
  const t = useT()
  const command = useCommand()
  const layout = useLayout()
  const sync = useSync()
  const project = () => {
    const record = sync.project() as { name?: string; worktree?: string } | undefined
    return record?.name || lastSegment(record?.worktree) || lastSegment(props.directory)
  }
  return (
    <>
      <TitlebarMount zone="center">
        <button type="button" data-action="session-search" aria-label={t("session.header.searchFiles")} onClick={() => command.trigger("file.open")}>
          <Icon name="magnifying-glass" size="small" />
          <span data-slot="search-placeholder">{t("session.header.search.placeholder", { project: project() })}</span>
          <Show when={command.keybind("file.open")}>
            <kbd>{command.keybind("file.open")}</kbd>
          </Show>
        </button>
      </TitlebarMount>
      <TitlebarMount zone="right">
        <div data-slot="session-header-review" class="flex items-center gap-1">
          <Show when={props.sessionID}>{(id) => <SessionContextUsage sessionID={id()} viewKey={props.viewKey} button />}</Show>
          <TooltipKeybind title={t("command.review.toggle")} keybind={command.keybind("review.toggle")}>
            <IconButton
              icon={layout.fileTree.opened() ? "layout-right-full" : "layout-right"}
              variant="ghost"
              data-action="review-toggle"
              aria-label={t("command.review.toggle")}
              aria-controls="review-panel"
              aria-expanded={layout.fileTree.opened()}
              onClick={() => layout.fileTree.toggle()}
            />
          </TooltipKeybind>
        </div>
      </TitlebarMount>
    </>
  )
}

/** The sticky row over the timeline: back to the parent session, and the title. */
export function SessionTitleRow(props: { sessionID: string; onBack: (parentID: string) => void }) {
  const t = useT()
  const sync = useSync()
  const session = () => sync.session.get(props.sessionID)
  const parent = () => session()?.parentID as string | undefined
  return (
    <Show when={parent() || session()?.title}>
      <div data-component="session-title-row">
        <Show when={parent()}>
          {(id) => <IconButton icon="arrow-left" variant="ghost" aria-label={t("common.goBack")} data-action="session-back" onClick={() => props.onBack(id())} />}
        </Show>
        <h1 data-slot="session-title" dir="auto">
          {session()?.title}
        </h1>
      </div>
    </Show>
  )
}

const SEGMENTS: { segment: Segment; colour: string }[] = [
  { segment: "system", colour: "var(--syntax-info)" },
  { segment: "user", colour: "var(--syntax-success)" },
  { segment: "assistant", colour: "var(--syntax-property)" },
  { segment: "tool", colour: "var(--syntax-warning)" },
  { segment: "other", colour: "var(--syntax-comment)" },
]

/** The "context" tab of the side panel. */
export function SessionContextTab(props: { sessionID: string }) {
  const t = useT()
  const language = useLanguage()
  const f = useContextFigures(() => props.sessionID)
  const session = () => f.sync.session.get(props.sessionID)
  const tokens = () => (f.usage()?.tokens ?? {}) as { input?: number; output?: number; reasoning?: number; cache?: { read?: number; write?: number } }
  const time = (ms: number | undefined) => (ms ? new Date(ms).toLocaleString(language.locale(), { dateStyle: "medium", timeStyle: "medium" }) : "—")
  const systemPrompt = createMemo(() => {
    const revert = (session()?.revert as { messageID?: string } | undefined)?.messageID
    const users = f.messages().filter((m) => m.role === "user" && (!revert || m.id < revert))
    for (let i = users.length - 1; i >= 0; i--) {
      const system = (users[i] as { system?: unknown }).system
      if (typeof system === "string" && system.trim()) return system.trim()
    }
    return undefined
  })
  const segments = createMemo(() => {
    const input = tokens().input ?? 0
    const counts = characterCounts(
      f.messages().map((m) => ({ role: m.role, parts: f.sync.data.part[m.id] ?? [] })),
      systemPrompt(),
    )
    return breakdown(counts, input)
  })
  const stats = () => [
    ["context.stats.session", session()?.title || session()?.id || "—"],
    ["context.stats.messages", f.number(f.messages().length)],
    ["context.stats.provider", f.model()?.provider?.name ?? f.model()?.providerID ?? "—"],
    ["context.stats.model", f.model()?.info?.name ?? f.model()?.modelID ?? "—"],
    ["context.stats.limit", f.number(f.limit())],
    ["context.stats.totalTokens", f.number(f.usage() ? f.total() : undefined)],
    ["context.stats.usage", f.percent() === undefined ? "—" : `${f.percent()}%`],
    ["context.stats.inputTokens", f.number(tokens().input)],
    ["context.stats.outputTokens", f.number(tokens().output)],
    ["context.stats.reasoningTokens", f.number(tokens().reasoning)],
    ["context.stats.cacheTokens", `${f.number(tokens().cache?.read)} / ${f.number(tokens().cache?.write)}`],
    ["context.stats.userMessages", f.number(f.messages().filter((m) => m.role === "user").length)],
    ["context.stats.assistantMessages", f.number(f.messages().filter((m) => m.role === "assistant").length)],
    ["context.stats.totalCost", f.cost()],
    ["context.stats.sessionCreated", time(session()?.time?.created)],
    ["context.stats.lastActivity", time(f.usage()?.time?.created)],
  ]
  return (
    <div data-component="session-context-tab">
      <dl data-slot="context-stats">
        <For each={stats()}>
          {([label, value]) => (
            <div>
              <dt>{t(label)}</dt>
              <dd>{value}</dd>
            </div>
          )}
        </For>
      </dl>
      <Show when={segments().length}>
        <section data-slot="context-breakdown">
          <h3>{t("context.breakdown.title")}</h3>
          <div data-slot="breakdown-bar">
            <For each={segments()}>
              {(s) => <span style={{ width: `${s.percent}%`, background: SEGMENTS.find((x) => x.segment === s.segment)?.colour }} />}
            </For>
          </div>
          <ul>
            <For each={segments()}>
              {(s) => (
                <li data-segment={s.segment}>
                  <i style={{ background: SEGMENTS.find((x) => x.segment === s.segment)?.colour }} />
                  {t(`context.breakdown.${s.segment}`)} {s.percent}%
                </li>
              )}
            </For>
          </ul>
          <p data-slot="breakdown-note">{t("context.breakdown.note")}</p>
        </section>
      </Show>
      <Show when={systemPrompt()}>
        {(text) => (
          <section data-slot="context-system">
            <h3>{t("context.systemPrompt.title")}</h3>
            <Markdown text={text()} />
          </section>
        )}
      </Show>
      <section data-slot="context-raw">
        <h3>{t("context.rawMessages.title")}</h3>
        <For each={f.messages()}>
          {(m) => (
            <details data-message={m.id}>
              <summary>
                {m.role} · {m.id} · {time(m.time?.created)}
              </summary>
              <pre>{JSON.stringify({ message: m, parts: f.sync.data.part[m.id] ?? [] }, null, 2)}</pre>
            </details>
          )}
        </For>
      </section>
    </div>
  )
}
