// Message parts as views: text and reasoning as Markdown, tools through their registered view
// with inline permission and question prompts, and the user's message with its attachments.
import { createEffect, createMemo, createSignal, For, Index, Match, onCleanup, Show, Switch, type JSX } from "solid-js"
import { Dynamic } from "solid-js/web"
import type { Message, Part as PartRecord, PermissionRequest, QuestionRequest } from "../../client/types"
import { Dialog } from "../../ui/dialog"
import { useDialog } from "../../ui/dialog-stack"
import { Icon } from "../../ui/icon"
import { Markdown } from "../markdown/markdown"
import { BasicTool } from "./basic-tool"
import { useSessionData, type PermissionResponse } from "./data"
import { QuestionPrompt } from "./question-prompt"
import { toolState } from "./status"
import { createThrottledValue } from "./throttle"
import { getToolInfo, relativizeProjectPaths, splitError } from "./tool-info"
import { GenericTool, getTool, registerTool, useT, type ToolProps } from "./tools"
import { createAutoScroll } from "./auto-scroll"

export function CopyButton(props: { text: () => string }) {
  const t = useT()
  const [copied, setCopied] = createSignal(false)
  let timer: ReturnType<typeof setTimeout> | undefined
  onCleanup(() => clearTimeout(timer))
  const copy = () => {
    if (!navigator.clipboard) return
    void navigator.clipboard.writeText(props.text()).then(() => {
      setCopied(true)
      clearTimeout(timer)
      timer = setTimeout(() => setCopied(false), 2000)
    }, () => {})
  }
  return (
    <button type="button" data-slot="copy-button" data-copied={copied() ? "true" : undefined} aria-label={t(copied() ? "ui.message.copied" : "ui.message.copy")} title={t(copied() ? "ui.message.copied" : "ui.message.copy")} onClick={copy}>
      <Icon name={copied() ? "check" : "copy"} size="small" />
    </button>
  )
}

/** Shows a request only once it has been pending for 50 ms, so auto-answered ones never flash. */
function useDelayed<T>(source: () => T | undefined, delay = 50): () => T | undefined {
  const [shown, setShown] = createSignal<T>()
  createEffect(() => {
    const value = source()
    if (!value) return setShown(undefined)
    const timer = setTimeout(() => setShown(() => value), delay)
    onCleanup(() => clearTimeout(timer))
  })
  return shown
}

const text = (value: unknown) => (typeof value === "string" ? value : "")

/**
 * What a request asks beyond its tool's own view: a write to a file that makes tools run code
 * reads as the command it amounts to, with the reason; a memory request shows the exact line it
 * keeps. Both are inserted as text.
 */
export function PermissionDetail(props: { request: PermissionRequest }) {
  const t = useT()
  const metadata = () => (props.request.metadata ?? {}) as Record<string, unknown>
  const patterns = () => (Array.isArray(props.request.patterns) ? (props.request.patterns as unknown[]) : [])
  return (
    <Switch>
      <Match when={props.request.permission === "protected_write"}>
        <div data-slot="permission-detail" data-kind="protected_write">
          <Show when={text(metadata().command)}>
            {(command) => (
              <pre data-slot="permission-command">
                <code>{command()}</code>
              </pre>
            )}
          </Show>
          <Show when={text(metadata().reason)}>{(reason) => <p data-slot="permission-reason">{reason()}</p>}</Show>
        </div>
      </Match>
      <Match when={props.request.permission === "memory"}>
        <div data-slot="permission-detail" data-kind="memory">
          <div data-slot="permission-label">{t("ui.permission.memory.line")}</div>
          <pre data-slot="permission-line">{text(metadata().line) || text(patterns()[0])}</pre>
        </div>
      </Match>
    </Switch>
  )
}

export function PermissionButtons(props: { request: PermissionRequest; onRespond?: (response: PermissionResponse) => void; disabled?: boolean }) {
  const t = useT()
  const data = useSessionData()
  const respond = (response: PermissionResponse) => {
    if (props.onRespond) return props.onRespond(response)
    void data.respondToPermission({ sessionID: props.request.sessionID, permissionID: props.request.id, response }).catch(() => {})
  }
  return (
    <div data-slot="permission-actions">
      <button type="button" data-response="reject" disabled={props.disabled} onClick={() => respond("reject")}>
        {t("ui.permission.deny")}
      </button>
      <button type="button" data-response="always" disabled={props.disabled} onClick={() => respond("always")}>
        {t("ui.permission.allowAlways")}
      </button>
      <button type="button" data-response="once" data-variant="primary" disabled={props.disabled} onClick={() => respond("once")}>
        {t("ui.permission.allowOnce")}
      </button>
    </div>
  )
}

const requestFor = <T extends { [key: string]: unknown }>(list: T[] | undefined, callID: unknown) => {
  const first = list?.[0]
  const tool = first?.tool as { callID?: string } | undefined
  return first && tool?.callID === callID ? first : undefined
}

export function ToolPartDisplay(props: { part: PartRecord; message?: Message; hideDetails?: boolean; defaultOpen?: boolean }) {
  const data = useSessionData()
  const t = useT()
  const state = () => toolState(props.part)
  const sessionID = () => String(props.part.sessionID ?? props.message?.sessionID ?? "")
  const permission = useDelayed(() => requestFor(data.store.permission[sessionID()] as PermissionRequest[] | undefined, props.part.callID))
  const question = useDelayed(() => requestFor(data.store.question[sessionID()] as QuestionRequest[] | undefined, props.part.callID))
  const [forced, setForced] = createSignal(false)
  createEffect(() => {
    if (permission() || question()) setForced(true)
  })
  const metadata = () => ({ ...((permission()?.metadata as object) ?? {}), ...(state().metadata ?? {}) })
  const toolProps = (): ToolProps => ({
    input: state().input ?? {},
    tool: String(props.part.tool ?? ""),
    metadata: metadata(),
    output: state().output,
    status: state().status,
    hideDetails: props.hideDetails,
    forceOpen: forced(),
    locked: !!(permission() || question()),
    defaultOpen: props.defaultOpen,
  })
  return (
    <div data-component="tool-part" data-tool={String(props.part.tool)} data-permission={permission() ? "" : undefined} data-question={question() ? "" : undefined}>
      <Show
        when={state().status !== "error"}
        fallback={
          <div data-component="error-card" data-slot="tool-error">
            {(() => {
              const card = splitError(String(state().error ?? ""))
              return (
                <>
                  <Show when={card.title}>
                    <div data-slot="error-title">{card.title}</div>
                  </Show>
                  <div data-slot="error-message">{card.message}</div>
                </>
              )
            })()}
          </div>
        }
      >
        <Dynamic component={getTool(String(props.part.tool)) ?? GenericTool} {...toolProps()} />
      </Show>
      <Show when={permission()}>
        {(request) => (
          <>
            <PermissionDetail request={request()} />
            <PermissionButtons request={request()} />
          </>
        )}
      </Show>
      <Show when={question()}>{(request) => <QuestionPrompt request={request()} />}</Show>
    </div>
  )
}

export function TextPartDisplay(props: { part: PartRecord }) {
  const data = useSessionData()
  // Throttled before it is read: trimming a streamed text copies it whole.
  const raw = createThrottledValue(() => props.part.text, 100)
  const text = createMemo(() => relativizeProjectPaths(String(raw() ?? "").trim(), data.directory()))
  return (
    <Show when={text()}>
      <div data-component="text-part" data-part-id={props.part.id}>
        <Markdown text={text()} cacheKey={props.part.id} />
        <CopyButton text={text} />
      </div>
    </Show>
  )
}

export function ReasoningPartDisplay(props: { part: PartRecord }) {
  const raw = createThrottledValue(() => props.part.text, 100)
  const text = createMemo(() => String(raw() ?? "").trim())
  return (
    <Show when={text()}>
      <div data-component="reasoning-part">
        <Markdown text={text()} cacheKey={props.part.id} />
      </div>
    </Show>
  )
}

const PART_VIEWS: Record<string, (props: { part: PartRecord; message?: Message; hideDetails?: boolean; defaultOpen?: boolean }) => JSX.Element> = {
  tool: ToolPartDisplay,
  text: TextPartDisplay,
  reasoning: ReasoningPartDisplay,
}

export function Part(props: { part: PartRecord; message?: Message; hideDetails?: boolean; defaultOpen?: boolean }) {
  const view = () => (Object.hasOwn(PART_VIEWS, props.part.type) ? PART_VIEWS[props.part.type] : undefined)
  return (
    <Show when={view()}>
      {(component) => <Dynamic component={component()} part={props.part} message={props.message} hideDetails={props.hideDetails} defaultOpen={props.defaultOpen} />}
    </Show>
  )
}

export function AssistantMessageDisplay(props: { message: Message; parts: PartRecord[]; hideReasoning?: boolean; hidePartID?: string }) {
  const shown = createMemo(
    () =>
      props.parts.filter(
        (p) => !(p.type === "tool" && p.tool === "todoread") && !(props.hideReasoning && p.type === "reasoning") && p.id !== props.hidePartID,
      ),
    [],
    { equals: (a, b) => a.length === b.length && a.every((x, i) => x === b[i]) },
  )
  return (
    <div data-component="assistant-message" data-message-id={undefined}>
      {/* By position: a streamed update replaces the part's record, and must not remount its view. */}
      <Index each={shown()}>{(part) => <Part part={part()} message={props.message} />}</Index>
    </div>
  )
}

type FileSource = { text?: { start?: number; end?: number } }
type AgentSource = { start?: number; end?: number }

export interface Segment {
  text: string
  kind?: "file" | "agent"
}

/** Splits a message body at file references and agent mentions; overlapping ones stay plain. */
export function highlightSegments(text: string, parts: PartRecord[]): Segment[] {
  const refs: { start: number; end: number; kind: "file" | "agent" }[] = []
  for (const part of parts) {
    if (part.type === "file") {
      const s = (part.source as FileSource | undefined)?.text
      if (typeof s?.start === "number" && typeof s.end === "number") refs.push({ start: s.start, end: s.end, kind: "file" })
    } else if (part.type === "agent") {
      const s = part.source as AgentSource | undefined
      if (typeof s?.start === "number" && typeof s.end === "number") refs.push({ start: s.start, end: s.end, kind: "agent" })
    }
  }
  refs.sort((a, b) => a.start - b.start)
  const out: Segment[] = []
  let at = 0
  for (const ref of refs) {
    if (ref.start < at || ref.end > text.length || ref.end <= ref.start) continue
    if (ref.start > at) out.push({ text: text.slice(at, ref.start) })
    out.push({ text: text.slice(ref.start, ref.end), kind: ref.kind })
    at = ref.end
  }
  if (at < text.length) out.push({ text: text.slice(at) })
  return out
}

const isAttachment = (part: PartRecord) =>
  part.type === "file" && typeof part.mime === "string" && (part.mime.startsWith("image/") || part.mime === "application/pdf")

export function UserMessageDisplay(props: { message: Message; parts: PartRecord[] }) {
  const t = useT()
  const attachments = () => props.parts.filter(isAttachment)
  const body = () => props.parts.find((p) => p.type === "text" && !p.synthetic)
  const text = () => String(body()?.text ?? "")
  const [expanded, setExpanded] = createSignal(false)
  // "Expand" is offered only for a text taller than its folded height.
  const [overflows, setOverflows] = createSignal(false)
  const watchOverflow = (el: HTMLElement) => {
    const measure = () => setOverflows(!el.hasAttribute("data-expanded") && el.scrollHeight > el.clientHeight + 1)
    if (typeof ResizeObserver === "undefined") return
    const observer = new ResizeObserver(measure)
    observer.observe(el)
    onCleanup(() => observer.disconnect())
  }
  const dialog = optionalDialog()
  const openPreview = (file: PartRecord) =>
    dialog?.show(() => <ImagePreview url={String(file.url)} alt={String(file.filename ?? t("ui.imagePreview.alt"))} />)
  return (
    <div data-component="user-message">
      <Show when={attachments().length > 0}>
        <div data-slot="attachments">
          <For each={attachments()}>
            {(file) => (
              <Show
                when={String(file.mime).startsWith("image/")}
                fallback={
                  <div data-slot="attachment" data-type="file" title={String(file.filename ?? "")}>
                    <Icon name="folder" />
                  </div>
                }
              >
                <button type="button" data-slot="attachment" data-type="image" onClick={() => openPreview(file)}>
                  <img src={String(file.url)} alt={String(file.filename ?? t("ui.imagePreview.alt"))} />
                </button>
              </Show>
            )}
          </For>
        </div>
      </Show>
      <Show when={text()}>
        <div data-slot="user-body" ref={watchOverflow} data-expanded={expanded() ? "" : undefined} onClick={() => setExpanded(!expanded())}>
          <Index each={highlightSegments(text(), props.parts)}>
            {(segment) => (segment().kind ? <span data-highlight={segment().kind}>{segment().text}</span> : segment().text)}
          </Index>
        </div>
        <div data-slot="user-actions">
          <Show when={overflows() || expanded()}>
            <button type="button" data-slot="expand" onClick={() => setExpanded(!expanded())}>
              {t(expanded() ? "ui.message.collapse" : "ui.message.expand")}
            </button>
          </Show>
          <CopyButton text={text} />
        </div>
      </Show>
    </div>
  )
}

// Views rendered outside the application's dialog stack (tests, previews) open no dialog.
function optionalDialog() {
  try {
    return useDialog()
  } catch {
    return undefined
  }
}

/** An attached image at full size in a dialog; its close button and Escape close it. */
export function ImagePreview(props: { url: string; alt: string }) {
  return (
    <Dialog title={props.alt} fit>
      <div data-component="image-preview">
        <img src={props.url} alt={props.alt} />
      </div>
    </Dialog>
  )
}

type SummaryEntry = { id?: string; tool?: string; state?: { status?: string; title?: string } }

registerTool({
  name: "task",
  render: (props) => {
    const t = useT()
    const data = useSessionData()
    const childID = () => (typeof props.metadata.sessionId === "string" ? props.metadata.sessionId : undefined)
    const type = () => {
      const raw = String(props.input.subagent_type ?? props.tool)
      return raw.charAt(0).toUpperCase() + raw.slice(1)
    }
    const summary = () => (Array.isArray(props.metadata.summary) ? (props.metadata.summary as SummaryEntry[]) : [])
    const childPermission = () => {
      const id = childID()
      return id ? (data.store.permission[id] as PermissionRequest[] | undefined)?.[0] : undefined
    }
    const childPart = () => {
      const request = childPermission()
      const tool = request?.tool as { messageID?: string; callID?: string } | undefined
      if (!tool?.messageID) return undefined
      return data.store.part[tool.messageID]?.find((p) => p.type === "tool" && p.callID === tool.callID)
    }
    const scroll = createAutoScroll({ working: () => props.status === "running", overflowAnchor: "auto" })
    return (
      <div data-component="task-tool" data-permission={childPermission() ? "" : undefined}>
        <BasicTool
          icon="task"
          trigger={{ title: t("ui.tool.agent", { type: type() }), subtitle: String(props.input.description ?? "") }}
          status={props.status}
          defaultOpen
          forceOpen={props.forceOpen}
          locked={props.locked}
          onSubtitleClick={() => childID() && data.navigateToSession(childID()!)}
        >
          <Show
            when={!childPermission()}
            fallback={
              <Show
                when={childPart()}
                fallback={
                  <>
                    <BasicTool icon="mcp" trigger={{ title: String(childPermission()?.permission ?? "") }} />
                    <Show when={childPermission()}>{(request) => <PermissionDetail request={request()} />}</Show>
                  </>
                }
              >
                {(part) => <ToolPartDisplay part={part()} defaultOpen />}
              </Show>
            }
          >
            <div data-slot="task-summary" data-scrollable ref={scroll.scrollRef} onScroll={scroll.handleScroll}>
              <div ref={scroll.contentRef}>
                <For each={summary()}>
                  {(entry) => {
                    const info = getToolInfo(String(entry.tool ?? ""))
                    return (
                      <div data-slot="task-entry" data-status={entry.state?.status}>
                        <Icon name={info.icon} size="small" /> <span>{info.key ? t(info.key, info.params) : info.title}</span>{" "}
                        <span data-slot="task-entry-title">{entry.state?.title}</span>
                      </div>
                    )
                  }}
                </For>
              </div>
            </div>
          </Show>
        </BasicTool>
        <Show when={childPermission()}>{(request) => <PermissionButtons request={request()} />}</Show>
      </div>
    )
  },
})
