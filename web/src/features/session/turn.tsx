// One exchange: the user's message, the progress row, the steps on demand, prompts that must stay
// visible, and the response with the files the turn changed.
import { createEffect, createMemo, createSignal, For, Index, on, onCleanup, Show, type JSX } from "solid-js"
import { search } from "../../client/binary"
import type { Message, Part as PartRecord, PermissionRequest, QuestionRequest } from "../../client/types"
import { DiffChanges } from "../../ui/diff-changes"
import { afterFrameAlone } from "../../ui/frame-turns"
import { Spinner } from "../../ui/basics"
import { Button } from "../../ui/button"
import { Icon } from "../../ui/icon"
import { useUiI18n } from "../../ui/i18n"
import { Markdown } from "../markdown/markdown"
import { Diff } from "../viewers/viewers"
import { announcePieces } from "./announce"
import { useSessionData } from "./data"
import { AssistantMessageDisplay, CopyButton, Part, ToolPartDisplay, UserMessageDisplay } from "./part"
import { computeStatusFromPart, cutRetryMessage, formatDuration, formatElapsed, isVendorSignInRejected, retryCountdown, toolState, type Phrase } from "./status"
import { createThrottledValue } from "./throttle"
import { fileName, relativizeProjectPaths } from "./tool-info"
import { useT } from "./tools"

const DIFF_PAGE = 20

type FileDiff = { file: string; before?: string; after?: string; additions?: number; deletions?: number }

function useNow(active: () => boolean) {
  const [now, setNow] = createSignal(Date.now())
  createEffect(() => {
    if (!active()) return
    setNow(Date.now())
    const timer = setInterval(() => setNow(Date.now()), 1000)
    onCleanup(() => clearInterval(timer))
  })
  return now
}

export function SessionTurn(props: {
  sessionID: string
  messageID: string
  lastUserMessageID?: string
  stepsExpanded: boolean
  onStepsExpandedToggle: () => void
  onUserInteracted?: () => void
  children?: JSX.Element
}) {
  const data = useSessionData()
  const t = useT()
  const i18n = useUiI18n()
  const messages = () => data.store.message[props.sessionID] ?? []
  // The list is kept in ID order: a search, not a scan, as every turn asks again on each change.
  const index = createMemo(() => {
    const list = messages()
    const at = search(list, props.messageID, (m) => m.id)
    return at.found ? at.index : list.findIndex((m) => m.id === props.messageID)
  })
  const user = createMemo(() => {
    const m = messages()[index()]
    return m?.role === "user" ? m : undefined
  })
  const userParts = () => data.store.part[props.messageID] ?? []
  const assistants = createMemo(
    () => {
      const list = messages()
      const out: Message[] = []
      for (let i = index() + 1; i < list.length && index() >= 0; i++) {
        const m = list[i]
        if (m.role === "user") break
        if (m.role === "assistant" && m.parentID === props.messageID) out.push(m)
      }
      return out
    },
    [],
    { equals: (a, b) => a.length === b.length && a.every((x, i) => x === b[i]) },
  )
  const partsOf = (m: Message) => data.store.part[m.id] ?? []
  const lastUserID = () => props.lastUserMessageID ?? [...messages()].reverse().find((m) => m.role === "user")?.id
  const status = () => data.store.session_status[props.sessionID] ?? { type: "idle" as const }
  const working = () => status().type !== "idle" && lastUserID() === props.messageID
  const hasTools = () => assistants().some((m) => partsOf(m).some((p) => p.type === "tool"))
  const response = createMemo(() => {
    const list = assistants()
    for (let i = list.length - 1; i >= 0; i--) {
      const parts = partsOf(list[i])
      for (let j = parts.length - 1; j >= 0; j--) if (parts[j].type === "text") return parts[j]
    }
    return undefined
  })
  // A turn the user stopped ended as asked: that is not shown as an error.
  const firstError = () =>
    assistants().find((m) => m.error && (m.error as { name?: string }).name !== "MessageAbortedError")?.error as
      | { data?: { message?: string; providerID?: string }; name?: string }
      | undefined

  // Status phrase: the last part, or the running sub-agent's latest part.
  const lastPart = (list: Message[]): PartRecord | undefined => {
    for (let i = list.length - 1; i >= 0; i--) {
      const parts = partsOf(list[i])
      if (parts.length) return parts[parts.length - 1]
    }
    return undefined
  }
  const sourcePart = createMemo(() => {
    const list = assistants()
    for (let i = list.length - 1; i >= 0; i--) {
      const parts = partsOf(list[i])
      for (let j = parts.length - 1; j >= 0; j--) {
        const part = parts[j]
        const state = toolState(part)
        const child = state.metadata?.sessionId
        if (part.type === "tool" && part.tool === "task" && state.status === "running" && typeof child === "string") {
          const childMessages = (data.store.message[child] ?? []).filter((m) => m.role === "assistant")
          return lastPart(childMessages.slice(-1)) ?? part
        }
        return part
      }
    }
    return undefined
  })
  let held: Phrase | undefined
  const phrase = createMemo(() => {
    const next = computeStatusFromPart(sourcePart())
    if (next) held = next
    return held
  })
  const shownPhrase = createThrottledValue(phrase, 2500)
  const phraseText = () => {
    // While a request waits for the user, the turn says so rather than what the tool does.
    if (working() && pendingPermission()) return t("ui.sessionTurn.status.waitingForApproval")
    if (working() && pendingQuestion()) return t("ui.sessionTurn.status.waitingForAnswer")
    const p = shownPhrase()
    return p ? t(p.key, p.params) : t("ui.sessionTurn.status.consideringNextSteps")
  }

  const now = useNow(() => working() || status().type === "retry")
  const [mountedAt] = createSignal(user()?.time.created ?? Date.now())
  const elapsed = () => formatElapsed(now() - mountedAt())
  const duration = () => {
    const start = user()?.time.created ?? 0
    const last = assistants()[assistants().length - 1]
    const end = last?.time.completed ?? now()
    return formatDuration(end - start, i18n.locale())
  }
  const retry = () => {
    const s = status()
    if (s.type !== "retry" || lastUserID() !== props.messageID) return undefined
    const seconds = retryCountdown(Number(s.next ?? 0), now())
    return `${cutRetryMessage(String(s.message ?? ""))} ${t("ui.sessionTurn.retry.retrying")}${seconds > 0 ? " " + t("ui.sessionTurn.retry.inSeconds", { seconds }) : ""} (#${s.attempt ?? 1})`
  }

  const pendingPermission = () => (data.store.permission[props.sessionID] as PermissionRequest[] | undefined)?.[0]
  const pendingQuestion = () => (data.store.question[props.sessionID] as QuestionRequest[] | undefined)?.[0]
  const partOfRequest = (request: { [key: string]: unknown } | undefined) => {
    const tool = request?.tool as { messageID?: string; callID?: string } | undefined
    if (!tool?.messageID || !assistants().some((m) => m.id === tool.messageID)) return undefined
    return data.store.part[tool.messageID]?.find((p) => p.type === "tool" && p.callID === tool.callID)
  }
  const answeredQuestions = () =>
    pendingQuestion()
      ? []
      : assistants().flatMap((m) =>
          partsOf(m).filter((p) => p.type === "tool" && p.tool === "question" && Array.isArray(toolState(p).metadata?.answers) && (toolState(p).metadata!.answers as unknown[]).length > 0),
        )

  const shellMode = () => {
    const parts = userParts()
    if (parts.length === 0 || !parts.every((p) => p.type === "text" && p.synthetic)) return undefined
    if (assistants().length !== 1) return undefined
    const only = partsOf(assistants()[0])
    return only.length === 1 && only[0].type === "tool" && only[0].tool === "bash" ? only[0] : undefined
  }

  const diffs = () => (((user()?.summary as { diffs?: FileDiff[] } | undefined)?.diffs ?? []) as FileDiff[]).filter((d) => d?.file)
  const [listed, setListed] = createSignal(DIFF_PAGE)
  const [open, setOpen] = createSignal<Record<string, boolean>>({})
  createEffect(() => {
    void props.messageID
    setListed(DIFF_PAGE)
    setOpen({})
  })

  const errorCard = () => (
    <Show when={firstError()}>
      {(error) => (
        <div data-component="error-card" data-slot="turn-error">
          <Show
            when={data.signInAgain && isVendorSignInRejected(error())}
            fallback={error().data?.message ?? error().name}
          >
            {/* the gateway's own words stay in English: the explanation replaces them, the tooltip keeps them */}
            <div data-slot="sign-in-again" title={error().data?.message ?? error().name}>
              <span>{t("ui.sessionTurn.error.signInRejected")}</span>
              <Button variant="primary" size="small" data-action="sign-in-again" onClick={() => data.signInAgain?.()}>
                {t("ui.sessionTurn.error.signInAgain")}
              </Button>
            </div>
          </Show>
        </div>
      )}
    </Show>
  )

  // The answer is one element while it streams and after the turn: while working, the steps'
  // last part, when it is text, is drawn below them; once done the response takes its place.
  // When that is the same part, finishing keeps the drawn blocks and renders only what the
  // final copy adds. Parts that draw nothing (a step's end comes after its text, before the
  // turn's) leave it where it is: moved back into the steps meanwhile, the answer would be
  // drawn twice more and the reader's place lost.
  const streamingText = createMemo(() => {
    if (!working()) return undefined
    const list = assistants()
    const parts = list.length ? partsOf(list[list.length - 1]) : []
    for (let i = parts.length - 1; i >= 0; i--) {
      const type = parts[i].type
      if (type === "text") return parts[i]
      if (type === "tool" || type === "reasoning") return undefined
    }
    return undefined
  })
  const answerPart = () => (working() ? (props.stepsExpanded ? streamingText() : undefined) : response())
  // Throttled before it is read: every delta makes a new text, and trimming or relativising it
  // copies the whole answer, so that happens once per shown update only.
  const liveRaw = createThrottledValue(() => {
    const part = working() ? streamingText() : undefined
    return part ? part.text : undefined
  }, 100)
  const liveText = createMemo(() => {
    const text = liveRaw()
    return typeof text === "string" ? relativizeProjectPaths(text.trim(), data.directory()) : ""
  })
  const answerText = () => (working() ? liveText() : String(response()?.text ?? "").trim())

  // The live region speaks the response once, when the turn stops working here, after the
  // response is on screen, a piece a frame; a turn shown finished holds no copy of its text.
  const [announced, setAnnounced] = createSignal<string[]>([])
  createEffect(
    on(working, (now, before) => {
      setAnnounced([])
      if (now || !before) return
      const put = (pieces: string[], i: number) => {
        setAnnounced((held) => [...held, pieces[i]!])
        if (i + 1 < pieces.length) stop = afterFrameAlone(() => put(pieces, i + 1))
      }
      let stop = afterFrameAlone(() => {
        const pieces = announcePieces(String(response()?.text ?? ""))
        if (pieces.length) put(pieces, 0)
      })
      onCleanup(() => stop())
    }),
  )

  let root!: HTMLDivElement
  return (
    <Show when={user()}>
      {(message) => (
        <div data-component="session-turn" ref={root} style={{ "--session-turn-sticky-height": "0px" }}>
          <Show
            when={!shellMode()}
            fallback={<ToolPartDisplay part={shellMode()!} message={assistants()[0]} defaultOpen />}
          >
            <div data-slot="turn-user">
              <UserMessageDisplay message={message()} parts={userParts()} />
            </div>
            <Show when={working() || hasTools()}>
              <button
                type="button"
                data-slot="steps-trigger"
                data-expandable={assistants().length > 0 ? "" : undefined}
                aria-expanded={props.stepsExpanded}
                onClick={props.onStepsExpandedToggle}
              >
                <Show when={working()} fallback={<span data-slot="steps-arrow">{props.stepsExpanded ? "▴" : "▾"}</span>}>
                  <span data-slot="steps-spinner">
                    <Spinner />
                  </span>
                </Show>
                <Show
                  when={retry()}
                  fallback={
                    <Show when={working()} fallback={<span>{t(props.stepsExpanded ? "ui.sessionTurn.steps.hide" : "ui.sessionTurn.steps.show")}</span>}>
                      <span data-slot="status-phrase" data-shimmer>
                        {phraseText()}
                      </span>
                    </Show>
                  }
                >
                  {(text) => <span data-slot="retry">{text()}</span>}
                </Show>
                <span aria-hidden="true">·</span>
                <span data-slot="turn-time">{working() ? elapsed() : duration()}</span>
              </button>
            </Show>
            <Show
              when={props.stepsExpanded && assistants().length > 0}
              fallback={
                <div data-slot="turn-pending">
                  <Show when={partOfRequest(pendingPermission())}>{(part) => <ToolPartDisplay part={part()} defaultOpen />}</Show>
                  <Show when={partOfRequest(pendingQuestion())}>{(part) => <ToolPartDisplay part={part()} defaultOpen />}</Show>
                  <For each={answeredQuestions()}>{(part) => <Part part={part} />}</For>
                  {errorCard()}
                </div>
              }
            >
              <div data-slot="turn-steps" aria-hidden={working() ? "true" : undefined}>
                <Index each={assistants()}>
                  {(m) => (
                    <AssistantMessageDisplay
                      message={m()}
                      parts={partsOf(m())}
                      hideReasoning={!working()}
                      hidePartID={working() ? streamingText()?.id : response()?.id}
                    />
                  )}
                </Index>
                {errorCard()}
              </div>
            </Show>
            <Show when={answerPart() || (!working() && diffs().length > 0)}>
              <div data-slot={working() ? "turn-live" : "turn-summary"} aria-hidden={working() ? "true" : undefined}>
                <Show when={!working() && response()}>
                  <div data-slot="summary-header">
                    <Icon name="models" size="small" /> {t("ui.sessionTurn.summary.response")}
                  </div>
                </Show>
                <Show when={answerPart()?.id} keyed>
                  {(id) => (
                    <>
                      <Markdown
                        text={answerText()}
                        cacheKey={id}
                        data-slot={working() ? undefined : "session-turn-markdown"}
                        data-part-id={id}
                        data-diffs={!working() && diffs().length > 0 ? "" : undefined}
                      />
                      <CopyButton text={() => (working() ? liveText() : String(response()?.text ?? ""))} />
                    </>
                  )}
                </Show>
                <Show when={!working() && diffs().length > 0}>
                  <div data-slot="turn-diffs">
                    <Index each={diffs().slice(0, listed())}>
                      {(diff) => {
                        const path = () => diff().file
                        const dir = () => (path().includes("/") ? path().slice(0, path().lastIndexOf("/") + 1) : "")
                        return (
                          <div data-slot="turn-diff" data-open={open()[path()] ? "" : undefined}>
                            <button type="button" data-slot="turn-diff-header" onClick={() => setOpen({ ...open(), [path()]: !open()[path()] })}>
                              <Show when={dir()}>
                                <span data-slot="diff-directory">{"\u202A" + dir() + "\u202C"}</span>
                              </Show>
                              <span data-slot="diff-file">{fileName(path())}</span>
                              <DiffChanges changes={{ additions: diff().additions ?? 0, deletions: diff().deletions ?? 0 }} />
                            </button>
                            <Show when={open()[path()]}>
                              <Diff before={{ name: path(), contents: diff().before }} after={{ name: path(), contents: diff().after }} />
                            </Show>
                          </div>
                        )
                      }}
                    </Index>
                    <Show when={diffs().length > listed()}>
                      <button type="button" data-slot="diff-show-more" onClick={() => setListed(Math.min(diffs().length, listed() + DIFF_PAGE))}>
                        {t("ui.sessionTurn.diff.showMore", { count: diffs().length - listed() })}
                      </button>
                    </Show>
                  </div>
                </Show>
                <Show when={!working()}>
                  <div class="sr-only" aria-live="polite">
                    <Index each={announced()}>{(piece) => <div>{piece()}</div>}</Index>
                  </div>
                </Show>
              </div>
            </Show>
          </Show>
          {props.children}
        </div>
      )}
    </Show>
  )
}
