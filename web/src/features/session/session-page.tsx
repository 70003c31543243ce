// The session page: the timeline of turns in a scroller that follows new output, rendered from
// the last 20 turns (the last one painted first) and earlier ones a few a frame once the reader
// comes within a screen of the top, with message anchors, hash links and the dock.
import { createComputed, createEffect, createMemo, createSignal, For, on, onCleanup, onMount, Show, type JSX } from "solid-js"
import { search } from "../../client/binary"
import type { Message } from "../../client/types"
import { useCommand, type CommandOption } from "../../context/command"
import { afterFrameAlone } from "../../ui/frame-turns"
import { Icon } from "../../ui/icon"
import { onWheelOver } from "../../ui/wheel"
import { createWideScreen } from "../../ui/wide-screen"
import { focusAtEnd } from "../prompt/editor-dom"
import { createAutoScroll } from "./auto-scroll"
import { useSessionData } from "./data"
import { PermissionDock } from "./permission-dock"
import { createReadingHold } from "./reading-hold"
import { RevertNote } from "./revert-note"
import { RevertNotice } from "./revert-notice"
import { SessionTurn } from "./turn"
import { createTurnRelease } from "./turn-release"
import "./session.css"
import "katex/dist/katex.min.css"

export const TURN_WINDOW = 20
// Turns rendered per step while the window fills in after the first paint, and per slice of the
// earlier turns while the reader is near the top: each step stays well within a frame.
const WINDOW_STEP = 5
const BACKFILL_STEP = 3
const PENDING_KEY = "agentry.pendingMessage"

export interface SessionPageProps {
  sessionID: string
  messagesReady: () => boolean
  hasMoreHistory: () => boolean
  historyLoading: () => boolean
  loadMoreHistory: () => void
  appT: (key: string, params?: Record<string, string>) => string
  /** The text of `base` for `count` by the language's plural rules. */
  appPlural: (base: string, count: number) => string
  /** The prompt dock's composer; `onSubmit` brings the view back to the latest turn. */
  composer?: (onSubmit: () => void) => JSX.Element
}

// One slice per frame, after the frame is drawn: an engine without idle callbacks would otherwise
// run the slices back to back between two frames.
const schedule = (fn: () => void) => {
  let cancel = () => {}
  const frame = requestAnimationFrame(() => {
    if (typeof requestIdleCallback === "function") {
      const id = requestIdleCallback(fn, { timeout: 200 })
      cancel = () => cancelIdleCallback(id)
    } else {
      const id = setTimeout(fn, 0)
      cancel = () => clearTimeout(id)
    }
  })
  cancel = () => cancelAnimationFrame(frame)
  return () => cancel()
}

/** How long a fold keeps the timeline's height while the turn's response renders. */
const FOLD_HOLD_MS = 2000

/**
 * Notes what is at the top of the view and answers a function that scrolls it back to the same
 * place on the screen after the content changed: the same text part (also when it moved from
 * the steps into the turn's response), else the part itself, else the turn of `messageID`.
 */
export function keepReadingPosition(scroller: HTMLElement, messageID: string): () => void {
  // The folded steps go at once, the response that replaces them renders a moment later: until
  // then the timeline keeps its height, or the engine would pull the view to the new bottom.
  const timeline = scroller.querySelector<HTMLElement>('[data-slot="session-timeline"]')
  if (timeline) {
    timeline.style.minHeight = `${timeline.offsetHeight}px`
    setTimeout(() => (timeline.style.minHeight = ""), FOLD_HOLD_MS)
  }
  const box = scroller.getBoundingClientRect()
  const probe = typeof document.elementFromPoint === "function" ? document.elementFromPoint(box.left + box.width / 2, box.top + 8) : null
  const part = probe && scroller.contains(probe) ? (probe.closest("[data-part-id], [data-component$='-part']") as HTMLElement | null) : null
  const partID = part?.dataset.partId
  const turn = document.getElementById(`message-${messageID}`)
  const marks: { find: () => HTMLElement | null; top: number }[] = []
  if (part) {
    const top = part.getBoundingClientRect().top
    if (partID) marks.push({ find: () => [...scroller.querySelectorAll<HTMLElement>("[data-part-id]")].find((el) => el.dataset.partId === partID) ?? null, top })
    marks.push({ find: () => (part.isConnected ? part : null), top })
  }
  if (turn) marks.push({ find: () => (turn.isConnected ? turn : null), top: turn.getBoundingClientRect().top })
  return () => {
    for (const mark of marks) {
      const el = mark.find()
      if (!el) continue
      const moved = el.getBoundingClientRect().top - mark.top
      if (Math.abs(moved) >= 1) scroller.scrollTop += moved
      return
    }
  }
}

/** How far below the scroller's top edge the message in view is looked for. */
const SPY_OFFSET = 100

/**
 * The ID of the turn being read: the anchor under the point 100 px below the scroller's top, at
 * its horizontal centre (shadow roots crossed through their hosts), else the last anchor that
 * starts above that line.
 */
export function messageInView(scroller: HTMLElement): string | undefined {
  const box = scroller.getBoundingClientRect()
  const clamp = (v: number, max: number) => Math.min(Math.max(v, 0), Math.max(max - 1, 0))
  const x = clamp(box.left + box.width / 2, window.innerWidth)
  const y = clamp(box.top + SPY_OFFSET, window.innerHeight)
  let node: Element | null = typeof document.elementFromPoint === "function" ? document.elementFromPoint(x, y) : null
  while (node) {
    const id = node instanceof HTMLElement ? node.dataset.messageId : undefined
    if (id) return id
    const root = node.getRootNode()
    node = node.parentElement ?? (root instanceof ShadowRoot ? root.host : null)
  }
  let found: string | undefined
  for (const anchor of scroller.querySelectorAll<HTMLElement>("[data-message-id]")) {
    if (anchor.offsetTop <= scroller.scrollTop + SPY_OFFSET) found = anchor.dataset.messageId
  }
  return found
}

export function SessionPage(props: SessionPageProps) {
  const data = useSessionData()
  // The first rendered turn is held by its message's ID (IDs sort in time order), so turns loaded
  // above it leave the rendered ones as they are; none renders from the first.
  const [firstRendered, setFirstRendered] = createSignal<string>()
  const [messageId, setMessageId] = createSignal<string>()
  const [expanded, setExpanded] = createSignal<Record<string, boolean>>({})
  const [pendingMessage, setPendingMessage] = createSignal<string>()
  let scroller: HTMLDivElement | undefined
  let cancelBackfill: (() => void) | undefined

  const messages = () => data.store.message[props.sessionID] ?? []
  const session = () => data.store.session.find((s) => s.id === props.sessionID)
  const revertMessageID = () => (session()?.revert as { messageID?: string } | undefined)?.messageID
  const visibleUserMessages = createMemo(
    () => {
      const revert = revertMessageID()
      return messages().filter((m: Message) => m.role === "user" && (!revert || m.id < revert))
    },
    [],
    { equals: (a, b) => a.length === b.length && a.every((x, i) => x === b[i]) },
  )
  const turnStart = () => {
    const id = firstRendered()
    return id === undefined ? 0 : search(visibleUserMessages(), id, (m) => m.id).index
  }
  const setTurnStart = (index: number) => {
    const list = visibleUserMessages()
    setFirstRendered(index <= 0 ? undefined : index < list.length ? list[index].id : `${list[list.length - 1]?.id ?? ""}\uffff`)
  }
  const lastUserMessage = () => visibleUserMessages()[visibleUserMessages().length - 1]
  const activeMessage = () => visibleUserMessages().find((m) => m.id === messageId()) ?? lastUserMessage()
  // Until the window is set for this session's loaded messages, it covers the last turn: a memo
  // reading the raw start would otherwise render the whole history once when it arrives.
  const [windowFor, setWindowFor] = createSignal<string>()
  const startIndex = () => (windowFor() === props.sessionID ? turnStart() : Math.max(0, visibleUserMessages().length - 1))
  const rendered = createMemo(() => {
    const all = visibleUserMessages()
    const start = startIndex()
    if (start <= 0) return all
    if (start >= all.length) return []
    return all.slice(start)
  })
  const status = () => data.store.session_status[props.sessionID] ?? { type: "idle" }

  const auto = createAutoScroll({ working: () => true, overflowAnchor: "dynamic" })
  // Turns far from the view give back what they drew; the latest one and the one navigated to stay.
  const release = createTurnRelease({ scroller: () => scroller, keep: (id) => id === lastUserMessage()?.id || id === messageId() })

  const hold = createReadingHold(() => scroller)

  // Renders turns from `start` on (after `also`, a change made with it), keeping the turns drawn
  // where they are on the screen. The turns render at once, so the scroller moves in the same
  // task, by what the first of them moved: a wheel's scroll still running is not undone, and an
  // engine that anchored the move itself leaves nothing to do.
  const widenTo = (start: number, also?: () => void) => {
    const el = scroller
    const first = el?.querySelector<HTMLElement>('[data-slot="turn-anchor"]')
    const before = first?.getBoundingClientRect().top
    also?.()
    setTurnStart(Math.max(0, start))
    if (!el || !first?.isConnected || before === undefined) return
    const moved = first.getBoundingClientRect().top - before
    if (Math.abs(moved) >= 0.5) el.scrollTop += moved
  }
  // Earlier turns render only while less than a screen of content is above the view: opening a
  // long session draws what is in view, not the whole page of history behind it.
  const nearTop = () => !!scroller && scroller.scrollTop < scroller.clientHeight
  const backfillTurns = () => {
    cancelBackfill = undefined
    if (!nearTop()) return
    widenTo(turnStart() - BACKFILL_STEP)
    scheduleTurnBackfill()
  }
  const scheduleTurnBackfill = () => {
    if (cancelBackfill || turnStart() <= 0) return
    cancelBackfill = schedule(backfillTurns)
  }
  const cancelTurnBackfill = () => {
    cancelBackfill?.()
    cancelBackfill = undefined
  }

  // The last turn is painted first; the rest of the window follows a few turns a frame, and
  // earlier turns only after that.
  let cancelFirstPaint: (() => void) | undefined
  // While only the last turn is shown, a spacer of a screen's height stands for the turns above
  // it, so the last turn is painted where it will stay.
  const [lastTurnOnly, setLastTurnOnly] = createSignal(false)
  // A step waits for a frame no other heavy work took (a page of history being stored).
  const afterPaint = (fn: () => void) => {
    cancelFirstPaint = afterFrameAlone(fn)
  }
  createEffect(
    on([() => props.sessionID, props.messagesReady], ([, ready]) => {
      cancelTurnBackfill()
      cancelFirstPaint?.()
      cancelFirstPaint = undefined
      setLastTurnOnly(false)
      setWindowFor(undefined)
      setTurnStart(0)
      if (!ready) return
      const count = visibleUserMessages().length
      const window = count > TURN_WINDOW ? count - TURN_WINDOW : 0
      setTurnStart(Math.max(window, count - 1))
      setLastTurnOnly(count - 1 > window)
      setWindowFor(props.sessionID)
      afterPaint(fillWindow)
    }),
  )
  const fillWindow = () => {
    cancelFirstPaint = undefined
    // Older turns may have arrived meanwhile: the window is the last 20 of what is held now.
    const target = Math.max(0, visibleUserMessages().length - TURN_WINDOW)
    const next = Math.max(target, turnStart() - WINDOW_STEP)
    // The spacer stands in until the window's last step.
    const last = next === target ? () => setLastTurnOnly(false) : undefined
    if (turnStart() > next) widenTo(next, last)
    else last?.()
    if (next > target) afterPaint(fillWindow)
    else scheduleTurnBackfill()
  }
  // Older turns loaded above the rendered ones (the rest of the first page of history) join as
  // earlier turns do, near the top; only "load earlier" shows them at once.
  let showLoadedAtOnce = false
  createEffect(
    on(visibleUserMessages, (list, previous) => {
      if (!previous?.length || windowFor() !== props.sessionID || list[0]?.id === previous[0].id) return
      if (list.findIndex((m) => m.id === previous[0].id) <= 0) return
      if (showLoadedAtOnce) {
        showLoadedAtOnce = false
        return
      }
      scheduleTurnBackfill()
    }),
  )
  onCleanup(() => cancelFirstPaint?.())
  createEffect(
    on(
      () => props.sessionID,
      () => {
        setMessageId(undefined)
        setExpanded({})
      },
    ),
  )

  // The newest turn's steps follow the session's status. While the user reads above the latest,
  // what they read stays where it is on the screen as the turn ends: the place is noted before
  // the page redraws for the new status (a computation runs ahead of the DOM's updates) and
  // restored once the steps have folded.
  let restoreReading: (() => void) | undefined
  createComputed(
    on(
      () => status().type,
      (type, previous) => {
        const id = lastUserMessage()?.id
        if (type === "idle" && previous !== undefined && previous !== "idle" && id && scroller && auto.userScrolled())
          restoreReading = keepReadingPosition(scroller, id)
      },
    ),
  )
  createEffect(
    on([() => lastUserMessage()?.id, () => status().type], ([id, type]) => {
      if (!id) return
      setExpanded((e) => ({ ...e, [id]: type !== "idle" }))
      const restore = restoreReading
      restoreReading = undefined
      if (restore) queueMicrotask(restore)
    }),
  )

  const writeHash = (id: string) => history.replaceState(history.state, "", `#message-${id}`)
  const clearMessageHash = () => {
    if (location.hash) history.replaceState(history.state, "", location.pathname + location.search)
  }

  const scrollToElement = (el: Element, behavior: ScrollBehavior) => {
    if (!scroller) return
    const top = el.getBoundingClientRect().top - scroller.getBoundingClientRect().top + scroller.scrollTop
    scroller.scrollTo({ top, behavior })
  }
  const anchorOf = (id: string) => document.getElementById(`message-${id}`)

  const scrollToMessage = (message: Message, behavior: ScrollBehavior = "smooth") => {
    setMessageId(message.id)
    const index = visibleUserMessages().findIndex((m) => m.id === message.id)
    if (index < startIndex()) {
      setTurnStart(index)
      scheduleTurnBackfill()
      requestAnimationFrame(() => {
        const el = anchorOf(message.id)
        if (el) return scrollToElement(el, behavior)
        requestAnimationFrame(() => {
          const again = anchorOf(message.id)
          if (again) scrollToElement(again, behavior)
        })
      })
      writeHash(message.id)
      return
    }
    const el = anchorOf(message.id)
    if (!el) {
      writeHash(message.id)
      requestAnimationFrame(() => {
        const later = anchorOf(message.id)
        if (later) scrollToElement(later, behavior)
      })
      return
    }
    scrollToElement(el, behavior)
    writeHash(message.id)
  }

  const resumeScroll = () => {
    setMessageId(undefined)
    auto.forceScrollToBottom()
    clearMessageHash()
  }

  const navigateMessageByOffset = (offset: number) => {
    const list = visibleUserMessages()
    if (list.length === 0) return
    const current = list.findIndex((m) => m.id === activeMessage()?.id)
    const target = current === -1 ? (offset > 0 ? 0 : list.length - 1) : current + offset
    if (target < 0 || target >= list.length) return
    if (target === list.length - 1) return resumeScroll()
    auto.pause()
    scrollToMessage(list[target], "auto")
  }

  const applyHash = (behavior: ScrollBehavior) => {
    const hash = location.hash.replace(/^#/, "")
    if (!hash) return auto.forceScrollToBottom()
    if (hash.startsWith("message-")) {
      const message = visibleUserMessages().find((m) => m.id === hash.slice("message-".length))
      if (!message) return
      auto.pause()
      return scrollToMessage(message, behavior)
    }
    const el = document.getElementById(hash)
    if (!el) return auto.forceScrollToBottom()
    auto.pause()
    scrollToElement(el, behavior)
  }

  // Pending message from other screens, or a hash, once the target exists.
  createEffect(
    on([() => props.sessionID, props.messagesReady], ([id, ready]) => {
      if (!ready) return
      try {
        const raw = sessionStorage.getItem(PENDING_KEY)
        const [sid, mid] = raw ? raw.split("|") : []
        if (sid === id && mid) {
          sessionStorage.removeItem(PENDING_KEY)
          setPendingMessage(mid)
        }
      } catch {
        // storage unavailable: nothing pending
      }
      requestAnimationFrame(() => applyHash("auto"))
    }),
  )
  createEffect(
    on([visibleUserMessages, startIndex], () => {
      if (!props.messagesReady()) return
      const hash = location.hash.startsWith("#message-") ? location.hash.slice("#message-".length) : undefined
      const target = pendingMessage() ?? hash
      if (!target || target === messageId()) return
      const message = visibleUserMessages().find((m) => m.id === target)
      if (!message) return
      setPendingMessage(undefined)
      auto.pause()
      requestAnimationFrame(() => scrollToMessage(message, "auto"))
    }),
  )

  createEffect(
    on(auto.userScrolled, (scrolled, previous) => {
      if (previous && !scrolled) {
        setMessageId(undefined)
        clearMessageHash()
      }
    }),
  )
  createEffect(on(() => lastUserMessage()?.id, (id, previous) => previous !== undefined && id !== previous && setMessageId(undefined)))

  // Scroll spy (wide screens): while the user scrolls, the turn in view becomes the active one, so
  // message navigation and "toggle steps" start from what is being read. One probe per frame.
  // Back at the latest (following again) the active turn is the last one, as the clear above says.
  const wide = createWideScreen()
  let spyFrame = 0
  const scheduleScrollSpy = () => {
    if (spyFrame || !wide()) return
    spyFrame = requestAnimationFrame(() => {
      spyFrame = 0
      if (!scroller || !auto.userScrolled()) return
      const id = messageInView(scroller)
      if (!id || id === messageId()) return
      setMessageId(id)
      // a message hash follows, or the next change of the list would scroll back to it
      if (location.hash.startsWith("#message-")) writeHash(id)
    })
  }
  onCleanup(() => cancelAnimationFrame(spyFrame))

  const onHashChange = () => applyHash("smooth")
  const onKeyDown = (event: KeyboardEvent) => {
    const target = event.target as HTMLElement | null
    if (target?.closest?.("[data-prevent-autofocus], input, textarea, select, button, [contenteditable=''], [contenteditable='true'], [role='dialog']")) return
    if (["PageUp", "PageDown", "Home", "End"].includes(event.key)) return markGesture()
    if (event.ctrlKey || event.metaKey || event.altKey || event.key.length !== 1) return
    const editor = document.querySelector<HTMLElement>('[data-slot="session-composer"] textarea, [data-slot="session-composer"] [contenteditable]')
    if (editor) focusAtEnd(editor)
  }
  onMount(() => {
    window.addEventListener("hashchange", onHashChange)
    document.addEventListener("keydown", onKeyDown)
  })
  onCleanup(() => {
    cancelTurnBackfill()
    window.removeEventListener("hashchange", onHashChange)
    document.removeEventListener("keydown", onKeyDown)
  })

  // The page's own commands; a page shown outside the application's registry has none.
  const command = (() => {
    try {
      return useCommand()
    } catch {
      return undefined
    }
  })()
  command?.register((): CommandOption[] => {
    const t = props.appT
    const none = !props.sessionID
    return [
      {
        id: "steps.toggle",
        title: t("command.steps.toggle"),
        description: t("command.steps.toggle.description"),
        category: t("command.category.view"),
        keybind: "mod+e",
        slash: "steps",
        disabled: none,
        onSelect: () => {
          const id = activeMessage()?.id
          if (id) setExpanded((e) => ({ ...e, [id]: !e[id] }))
        },
      },
      {
        id: "message.previous",
        title: t("command.message.previous"),
        description: t("command.message.previous.description"),
        category: t("command.category.session"),
        keybind: "mod+arrowup",
        disabled: none,
        onSelect: () => navigateMessageByOffset(-1),
      },
      {
        id: "message.next",
        title: t("command.message.next"),
        description: t("command.message.next.description"),
        category: t("command.category.session"),
        keybind: "mod+arrowdown",
        disabled: none,
        onSelect: () => navigateMessageByOffset(1),
      },
    ]
  })

  const pendingSessionPermission = () => {
    const first = (data.store.permission[props.sessionID] ?? [])[0]
    return first && !first.tool ? first : undefined
  }

  const [promptHeight, setPromptHeight] = createSignal(0)
  const observeDock = (el: HTMLElement) => {
    if (typeof ResizeObserver === "undefined") return
    let last = -1
    const observer = new ResizeObserver(() => {
      const height = Math.ceil(el.getBoundingClientRect().height)
      if (height === last) return
      last = height
      // Measured now, the view may sit at the bottom only because the content above it shrank:
      // whether it follows the latest is what counts.
      const following = !auto.userScrolled()
      setPromptHeight(height)
      if (following) requestAnimationFrame(() => auto.forceScrollToBottom())
    })
    observer.observe(el)
    onCleanup(() => observer.disconnect())
  }

  let lastGesture = 0
  // A nested scrollable that can still move by `delta` keeps the gesture to itself.
  const absorbs = (target: EventTarget | null, delta: number) => {
    const nested = (target as Element | null)?.closest?.("[data-scrollable]")
    if (!(nested instanceof HTMLElement) || nested === scroller) return false
    const range = nested.scrollHeight - nested.clientHeight
    if (range <= 1) return false
    return delta < 0 ? nested.scrollTop + delta > 0 : range - nested.scrollTop > delta
  }
  const markGesture = () => (lastGesture = Date.now())
  const onWheel = (event: WheelEvent) => {
    const scale = event.deltaMode === 1 ? 40 : event.deltaMode === 2 ? (scroller?.clientHeight ?? 0) : 1
    if (!absorbs(event.target, event.deltaY * scale)) markGesture()
  }
  let touchY: number | undefined
  const onTouchMove = (event: TouchEvent) => {
    const y = event.touches[0]?.clientY
    if (y === undefined) return
    const delta = touchY === undefined ? 0 : touchY - y
    touchY = y
    if (!absorbs(event.target, delta)) markGesture()
  }

  return (
    <div data-component="session-page" style={{ "--prompt-height": `${promptHeight()}px` }}>
      <div
        data-slot="session-scroller"
        ref={(el) => {
          scroller = el
          auto.scrollRef(el)
          onCleanup(onWheelOver(el, onWheel))
        }}
        onScroll={() => {
          if (startIndex() > 0 && nearTop()) scheduleTurnBackfill()
          if (Date.now() - lastGesture > 250) return
          auto.handleScroll()
          scheduleScrollSpy()
        }}
        onPointerDown={(event) => event.target === scroller && markGesture()}
        onTouchMove={onTouchMove}
        onTouchEnd={() => (touchY = undefined)}
        onClick={auto.handleInteraction}
      >
        <div data-slot="session-timeline" ref={auto.contentRef}>
          <Show when={startIndex() > 0}>
            <button type="button" data-slot="render-earlier" onClick={() => setTurnStart(0)}>
              {props.appT("session.messages.renderEarlier")}
            </button>
          </Show>
          <Show when={props.hasMoreHistory()}>
            <button
              type="button"
              data-slot="load-earlier"
              disabled={props.historyLoading()}
              onClick={() => {
                showLoadedAtOnce = true
                setTurnStart(0)
                props.loadMoreHistory()
              }}
            >
              {props.appT(props.historyLoading() ? "session.messages.loadingEarlier" : "session.messages.loadEarlier")}
            </button>
          </Show>
          <Show when={lastTurnOnly()}>
            <div data-slot="turns-above" aria-hidden="true" style={{ height: "100vh" }} />
          </Show>
          {/* Keyed by ID: an updated message record must not remount its turn. */}
          <For each={rendered().map((m) => m.id)}>
            {(messageID, i) => (
              <div
                id={`message-${messageID}`}
                data-message-id={messageID}
                data-slot="turn-anchor"
                data-earlier={startIndex() + i() < visibleUserMessages().length - TURN_WINDOW ? "" : undefined}
                style={{ "min-height": release.minHeight(messageID) === undefined ? undefined : `${release.minHeight(messageID)}px` }}
                ref={(el) => {
                  release.observe(el, messageID)
                  hold.observe(el)
                }}
              >
                <Show
                  when={release.height(messageID) === undefined}
                  fallback={<div data-slot="turn-released" style={{ height: `${release.height(messageID)}px` }} />}
                >
                  <SessionTurn
                    sessionID={props.sessionID}
                    messageID={messageID}
                    lastUserMessageID={lastUserMessage()?.id}
                    stepsExpanded={expanded()[messageID] ?? false}
                    onStepsExpandedToggle={() => setExpanded((e) => ({ ...e, [messageID]: !e[messageID] }))}
                    onUserInteracted={auto.pause}
                  />
                </Show>
              </div>
            )}
          </For>
          <RevertNote revert={session()?.revert} appT={props.appT} />
          <RevertNotice sessionID={props.sessionID} appT={props.appT} appPlural={props.appPlural} onRedo={command ? () => command.trigger("session.redo") : undefined} />
        </div>
      </div>
      <Show when={auto.userScrolled() && auto.awayFromBottom()}>
        <button type="button" data-slot="jump-to-latest" aria-label={props.appT("session.messages.jumpToLatest")} onClick={resumeScroll}>
          <Icon name="arrow-down-to-line" />
        </button>
      </Show>
      <div data-slot="session-dock" ref={observeDock}>
        <Show when={pendingSessionPermission()}>{(request) => <PermissionDock request={request()} appT={props.appT} />}</Show>
        <div data-slot="session-composer">{props.composer?.(resumeScroll)}</div>
      </div>
    </div>
  )
}

export { PENDING_KEY }
