// Turns far out of view give back what they rendered (their elements, drawn Markdown and the
// component tree): a released turn's anchor holds an empty block of the height it last had, so
// nothing on screen moves, and the turn is rendered again once it comes near the view.
import { createSignal, onCleanup } from "solid-js"
import { holdsFocusOrSelection } from "../../ui/user-hold"

/** How far above and below the view a turn counts as near it (a share of the view's height). */
export const NEAR_VIEW = "150%"
/** How long a turn stays away from the view before it is released. */
export const RELEASE_AFTER_MS = 5000

/** How long a turn drawn again may take to reach the height it held. */
const SETTLE_MAX_MS = 15_000

export interface TurnRelease {
  /** The height a released turn holds, or undefined while it is rendered. */
  height(id: string): number | undefined
  /** The least height of a turn drawn again until its content has rendered (the height it held). */
  minHeight(id: string): number | undefined
  /** Watches the anchor of turn `id` until the anchor goes. */
  observe(el: HTMLElement, id: string): void
}

/**
 * Releases turns of `scroller()` that stay out of its view (with `NEAR_VIEW` around it) for
 * `RELEASE_AFTER_MS`, except those `keep` holds: the latest turn, one holding the selection or
 * the focus. Without an intersection observer nothing is released.
 */
export function createTurnRelease(options: {
  scroller: () => HTMLElement | undefined
  keep: (id: string) => boolean
  releaseAfterMs?: number
}): TurnRelease {
  const [heights, setHeights] = createSignal<ReadonlyMap<string, number>>(new Map())
  const anchors = new Map<string, HTMLElement>()
  const ids = new WeakMap<Element, string>()
  const timers = new Map<string, ReturnType<typeof setTimeout>>()
  const delay = options.releaseAfterMs ?? RELEASE_AFTER_MS
  let observer: IntersectionObserver | undefined

  // Changes made together (a long session's turns leave the view at once) are applied as one, in
  // a task after those due with them.
  const changes = new Map<string, number | undefined>()
  const apply = () => {
    if (changes.size === 0) return
    const batch = [...changes]
    changes.clear()
    setHeights((held) => {
      const next = new Map(held)
      for (const [id, height] of batch) {
        if (height === undefined) next.delete(id)
        else next.set(id, height)
      }
      return next
    })
  }
  const set = (id: string, height: number | undefined) => {
    if (changes.size === 0) setTimeout(apply, 0)
    changes.set(id, height)
  }
  /** The height turn `id` holds once the pending changes are applied. */
  const held = (id: string) => (changes.has(id) ? changes.get(id) : heights().get(id))

  // A turn drawn again renders its text a moment later (seconds on a busy machine): until it is
  // as tall as the block it held, it keeps that height, or what follows it would move twice.
  const [floors, setFloors] = createSignal<ReadonlyMap<string, number>>(new Map())
  const settling = new Map<string, ReturnType<typeof setInterval>>()
  const settled = (id: string) => {
    clearInterval(settling.get(id))
    settling.delete(id)
    if (!floors().has(id)) return
    setFloors((all) => {
      const next = new Map(all)
      next.delete(id)
      return next
    })
  }
  const settle = (id: string, el: HTMLElement, height: number) => {
    settled(id)
    setFloors((all) => new Map(all).set(id, height))
    const until = Date.now() + SETTLE_MAX_MS
    settling.set(
      id,
      setInterval(() => {
        const turn = el.querySelector<HTMLElement>('[data-component="session-turn"]')
        if (!el.isConnected || Date.now() > until || (turn && turn.offsetHeight >= height - 1)) settled(id)
      }, 200),
    )
  }

  const schedule = (id: string) => {
    if (timers.has(id) || held(id) !== undefined) return
    timers.set(
      id,
      setTimeout(() => {
        timers.delete(id)
        const el = anchors.get(id)
        if (!el?.isConnected) return
        if (options.keep(id) || holdsFocusOrSelection(el)) return schedule(id)
        settled(id)
        const height = el.offsetHeight
        if (height > 0) set(id, height)
      }, delay),
    )
  }
  const cancel = (id: string) => {
    clearTimeout(timers.get(id))
    timers.delete(id)
  }

  const onChange = (entries: IntersectionObserverEntry[]) => {
    for (const entry of entries) {
      const id = ids.get(entry.target)
      if (id === undefined) continue
      if (!entry.isIntersecting) schedule(id)
      else {
        cancel(id)
        const height = held(id)
        if (height === undefined) continue
        settle(id, entry.target as HTMLElement, height)
        set(id, undefined)
      }
    }
  }

  const ensureObserver = () => {
    if (observer || typeof IntersectionObserver === "undefined") return observer
    const root = options.scroller()
    if (!root) return undefined
    observer = new IntersectionObserver(onChange, { root, rootMargin: `${NEAR_VIEW} 0px` })
    return observer
  }

  onCleanup(() => {
    observer?.disconnect()
    for (const timer of timers.values()) clearTimeout(timer)
    timers.clear()
    for (const timer of settling.values()) clearInterval(timer)
    settling.clear()
  })

  return {
    height: (id) => heights().get(id),
    minHeight: (id) => floors().get(id),
    observe(el, id) {
      if (typeof IntersectionObserver === "undefined") return
      let watcher: IntersectionObserver | undefined
      let gone = false
      const watch = () => {
        watcher = ensureObserver()
        if (!watcher) return
        anchors.set(id, el)
        ids.set(el, id)
        watcher.observe(el)
      }
      watch()
      // the scroller's element may be set just after its first turns
      if (!watcher) queueMicrotask(() => !gone && !watcher && watch())
      onCleanup(() => {
        gone = true
        watcher?.unobserve(el)
        cancel(id)
        settled(id)
        if (anchors.get(id) === el) anchors.delete(id)
        if (held(id) !== undefined) set(id, undefined)
      })
    },
  }
}
