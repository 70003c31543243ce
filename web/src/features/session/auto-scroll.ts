// Following new output in a scroller until the user scrolls away, and back when they return to
// the bottom, press the jump button or send a prompt.
import { createEffect, createSignal, on, onCleanup, type Accessor } from "solid-js"
import { onWheelOver } from "../../ui/wheel"

export interface AutoScrollOptions {
  working: Accessor<boolean>
  onUserInteracted?: () => void
  overflowAnchor?: "none" | "auto" | "dynamic"
  bottomThreshold?: number
}

export function createAutoScroll(options: AutoScrollOptions) {
  const threshold = options.bottomThreshold ?? 10
  const anchor = options.overflowAnchor ?? "dynamic"
  const [userScrolled, setUserScrolled] = createSignal(false)
  const [settling, setSettling] = createSignal(false)
  // Whether there is content below the view: the jump to the latest has somewhere to go.
  const [away, setAway] = createSignal(false)
  let scroller: HTMLElement | undefined
  let content: HTMLElement | undefined
  let ours: { at: number; top: number } | undefined
  let settleTimer: ReturnType<typeof setTimeout> | undefined
  let resizeObserver: ResizeObserver | undefined

  const active = () => options.working() || settling()
  const distance = (el: HTMLElement) => el.scrollHeight - el.clientHeight - el.scrollTop
  const canScroll = (el: HTMLElement) => el.scrollHeight - el.clientHeight > 1
  const measure = () => {
    if (scroller) setAway(canScroll(scroller) && distance(scroller) > threshold)
  }

  const markUser = () => {
    if (userScrolled()) return
    setUserScrolled(true)
    options.onUserInteracted?.()
  }

  const applyAnchor = () => {
    if (!scroller) return
    scroller.style.overflowAnchor = anchor === "none" ? "none" : anchor === "auto" ? "auto" : userScrolled() ? "auto" : "none"
  }

  const scrollToBottom = (force = false) => {
    const el = scroller
    if (!el) return
    if (!force && !active()) return
    if (!force && userScrolled()) return
    if (force) setUserScrolled(false)
    if (distance(el) < 2) return
    el.scrollTop = el.scrollHeight
    ours = { at: Date.now(), top: el.scrollTop }
  }

  const isOurs = (el: HTMLElement) => !!ours && Date.now() - ours.at <= 250 && Math.abs(el.scrollTop - ours.top) <= 2

  const handleScroll = () => {
    const el = scroller
    if (!el) return
    if (!canScroll(el) || distance(el) <= threshold) {
      setUserScrolled(false)
      return
    }
    if (!userScrolled() && isOurs(el)) {
      scrollToBottom()
      return
    }
    markUser()
  }

  const insideNested = (target: EventTarget | null) => {
    const nested = (target as Element | null)?.closest?.("[data-scrollable]")
    return !!nested && nested !== scroller
  }

  let stopWheel: (() => void) | undefined
  const onWheel = (event: WheelEvent) => {
    if (event.deltaY >= 0) return
    if (insideNested(event.target)) return
    markUser()
  }

  const handleInteraction = () => {
    if (active()) markUser()
  }

  const observeContent = () => {
    resizeObserver?.disconnect()
    if (!content || typeof ResizeObserver === "undefined") return
    resizeObserver = new ResizeObserver(() => {
      const el = scroller
      if (!el) return
      measure()
      if (!canScroll(el)) {
        setUserScrolled(false)
        return
      }
      if (active() && !userScrolled()) scrollToBottom()
    })
    resizeObserver.observe(content)
  }

  createEffect(
    on(options.working, (working, previous) => {
      clearTimeout(settleTimer)
      if (working) {
        setSettling(false)
        scrollToBottom()
      } else if (previous) {
        setSettling(true)
        settleTimer = setTimeout(() => setSettling(false), 300)
      }
    }),
  )
  createEffect(on(userScrolled, applyAnchor))

  onCleanup(() => {
    clearTimeout(settleTimer)
    resizeObserver?.disconnect()
    stopWheel?.()
    scroller?.removeEventListener("scroll", measure)
  })

  return {
    scrollRef: (el: HTMLElement) => {
      stopWheel?.()
      scroller?.removeEventListener("scroll", measure)
      scroller = el
      stopWheel = onWheelOver(el, onWheel)
      el.addEventListener("scroll", measure, { passive: true })
      applyAnchor()
      measure()
    },
    contentRef: (el: HTMLElement) => {
      content = el
      observeContent()
    },
    handleScroll,
    handleInteraction,
    pause: markUser,
    resume: () => scrollToBottom(true),
    scrollToBottom: () => scrollToBottom(false),
    forceScrollToBottom: () => scrollToBottom(true),
    userScrolled,
    /** More than the threshold of content below the view. */
    awayFromBottom: away,
  }
}
