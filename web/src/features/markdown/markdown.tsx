// The Markdown component: parse (cached), sanitise, patch the container in place so selection,
// scroll and copy buttons survive streaming updates; a copy button on every code block. A growing
// text is rendered block by block (finished blocks once, the open last block on every update),
// and code is highlighted off the update path once it comes near the viewport.
import morphdom from "morphdom"
import { createEffect, createSignal, on, onCleanup, splitProps, type JSX } from "solid-js"
import { checksum } from "../../context/persist"
import { dismantle } from "../../ui/dismantle"
import { useUiI18n } from "../../ui/i18n"
import { createSimpleContext } from "../../ui/simple-context"
import { holdsFocusOrSelection } from "../../ui/user-hold"
import { renderCache } from "./cache"
import { forgetHighlights, highlightLater } from "./highlight"
import { createIncrementalRenderer, type RenderStep } from "./incremental"
import { createMarkdownParser, type MarkdownParser } from "./parser"
import { sanitize } from "./sanitize"
import "./tokens.css"

let pageParser: MarkdownParser | undefined

const marked = createSimpleContext({
  name: "Marked",
  gate: false,
  // one parser for the page's life
  init: (props: { nativeParser?: (text: string) => Promise<string> }) => createMarkdownParser(props.nativeParser),
})

export const MarkedProvider = marked.provider

export function useMarked(): MarkdownParser {
  return marked.useOptional() ?? (pageParser ??= createMarkdownParser())
}

const isWrapper = (node: Node): node is HTMLElement =>
  node instanceof HTMLElement && node.dataset.component === "markdown-code"
const isCopyButton = (node: Node) => node instanceof HTMLElement && node.dataset.slot === "markdown-copy-button"

/** Wraps top-level-or-nested `pre` elements so the patch compares wrappers with wrappers. */
function wrapBlocks(root: HTMLElement, withButton?: () => HTMLButtonElement) {
  for (const pre of [...root.querySelectorAll("pre")]) {
    const parent = pre.parentElement
    if (parent && isWrapper(parent)) {
      if (withButton && !parent.querySelector('[data-slot="markdown-copy-button"]')) parent.append(withButton())
      continue
    }
    const wrapper = document.createElement("div")
    wrapper.dataset.component = "markdown-code"
    pre.replaceWith(wrapper)
    wrapper.append(pre)
    if (withButton) wrapper.append(withButton())
  }
}

export function patchContainer(container: HTMLElement, html: string) {
  if (!html) {
    container.replaceChildren()
    return
  }
  const next = document.createElement("div")
  next.innerHTML = html
  wrapBlocks(next)
  morphdom(container, next, {
    childrenOnly: true,
    onBeforeElUpdated(from, to) {
      if (from.isEqualNode(to)) return false
      if (isWrapper(from) && isWrapper(to)) {
        const pre = from.querySelector(":scope > pre")
        const fresh = to.querySelector(":scope > pre")
        if (pre && fresh && !pre.isEqualNode(fresh)) morphdom(pre, fresh)
        return false
      }
      return true
    },
    onBeforeNodeDiscarded: (node) => !(isWrapper(node) || isCopyButton(node)),
  })
}

function fragmentOf(html: string): Node[] {
  if (!html) return []
  const holder = document.createElement("div")
  holder.innerHTML = html
  wrapBlocks(holder)
  return [...holder.childNodes]
}

/**
 * Makes the container's children from index `from` on match `nodes`, node by node: equal nodes
 * are kept, a code wrapper keeps itself and its button and only its `pre` is updated, elements of
 * the same kind are patched in place; the rest is replaced.
 */
export function patchTail(container: HTMLElement, from: number, nodes: Node[]) {
  let at = from
  for (const next of nodes) {
    const held = container.childNodes[at++]
    if (!held) {
      container.append(next)
      continue
    }
    if (held.isEqualNode(next)) continue
    if (isWrapper(held) && isWrapper(next)) {
      const pre = held.querySelector(":scope > pre")
      const fresh = next.querySelector(":scope > pre")
      if (pre && fresh && !pre.isEqualNode(fresh)) pre.replaceWith(fresh)
      continue
    }
    if (held.nodeType === Node.TEXT_NODE && next.nodeType === Node.TEXT_NODE) held.nodeValue = next.nodeValue
    else if (held instanceof HTMLElement && next instanceof HTMLElement && held.tagName === next.tagName && !isWrapper(held) && !isWrapper(next))
      morphdom(held, next)
    else held.replaceWith(next)
  }
  while (container.childNodes.length > at) container.lastChild!.remove()
}

/**
 * Finished top-level nodes of a long text per group: a group is laid out and painted as a unit
 * (and not at all while off screen), so an update of the open last block does not walk every
 * block before it.
 */
export const GROUP_NODES = 64
/** Finished nodes before a text gets its first group. */
const GROUP_START = 8

/** How long a drawn group stays away from the view before it gives back its elements' boxes. */
export const GROUP_RELEASE_MS = 1000

// A full group GROUP_RELEASE_MS away from the view has its nodes taken out of the document and held
// until it comes near again; its box keeps the height it had. From then on it is skipped when
// drawn while it is off screen.
type GroupState = { timer?: ReturnType<typeof setTimeout>; held?: Node[]; revive: (group: HTMLElement) => void }
const groupStates = new WeakMap<HTMLElement, GroupState>()

function releaseGroup(group: HTMLElement) {
  const state = groupStates.get(group)
  if (!state || state.held || !group.isConnected) return
  if (holdsFocusOrSelection(group)) {
    state.timer = setTimeout(() => releaseGroup(group), GROUP_RELEASE_MS)
    return
  }
  state.timer = undefined
  const height = group.getBoundingClientRect().height
  if (!(height > 0)) return
  forgetHighlights(group)
  state.held = [...group.childNodes]
  group.style.height = `${height}px`
  group.dataset.released = ""
  group.dataset.drawn = ""
  group.replaceChildren()
}

function dropGroup(group: HTMLElement) {
  away?.unobserve(group)
  clearTimeout(groupStates.get(group)?.timer)
  groupStates.delete(group)
}

function restoreGroup(group: HTMLElement) {
  const state = groupStates.get(group)
  if (!state) return
  clearTimeout(state.timer)
  state.timer = undefined
  if (!state.held) return
  group.append(...state.held)
  state.held = undefined
  group.style.height = ""
  delete group.dataset.released
  state.revive(group)
}

let away: IntersectionObserver | undefined
function awayWatch() {
  if (away || typeof IntersectionObserver !== "function") return away
  away = new IntersectionObserver(
    (entries) => {
      for (const entry of entries) {
        const group = entry.target as HTMLElement
        const state = groupStates.get(group)
        if (!state) continue
        if (entry.isIntersecting) {
          restoreGroup(group)
          continue
        }
        if (!state.timer && !state.held) state.timer = setTimeout(() => releaseGroup(group), GROUP_RELEASE_MS)
      }
    },
    { rootMargin: "150% 0px" },
  )
  return away
}

/** Copy buttons are added once the updates pause this long, */
const COPY_PAUSE_MS = 150
/** or at the latest this long after the first update without them. */
const COPY_WAIT_MS = 400

const COPY_ICON = '<svg data-slot="copy-icon" viewBox="0 0 20 20" width="14" height="14" aria-hidden="true"><rect x="6" y="6" width="10" height="10" rx="2" fill="none" stroke="currentColor"/><path d="M4 13V5a1 1 0 0 1 1-1h8" fill="none" stroke="currentColor"/></svg>'
const CHECK_ICON = '<svg data-slot="check-icon" viewBox="0 0 20 20" width="14" height="14" aria-hidden="true"><path d="M4 10l4 4 8-8" fill="none" stroke="currentColor" stroke-width="2"/></svg>'

export function Markdown(props: { text: string; cacheKey?: string; class?: string; classList?: Record<string, boolean> } & JSX.HTMLAttributes<HTMLDivElement>) {
  const [own, rest] = splitProps(props, ["text", "cacheKey", "class", "classList"])
  const parser = useMarked()
  const i18n = useUiI18n()
  const label = (copied: boolean) => i18n.t(copied ? "ui.message.copied" : "ui.message.copy") ?? (copied ? "Copied!" : "Copy")
  // A signal, not a plain ref: the effect may first run before the element exists.
  const [host, setHost] = createSignal<HTMLDivElement>()
  let container!: HTMLDivElement
  let copyTimer: ReturnType<typeof setTimeout> | undefined
  const resetTimers = new Map<HTMLElement, ReturnType<typeof setTimeout>>()

  const createCopyButton = () => {
    const button = document.createElement("button")
    button.type = "button"
    button.dataset.component = "icon-button"
    button.dataset.variant = "secondary"
    button.dataset.size = "normal"
    button.dataset.slot = "markdown-copy-button"
    button.setAttribute("aria-label", label(false))
    button.title = label(false)
    button.innerHTML = COPY_ICON + CHECK_ICON
    return button
  }

  // Copy buttons for the code blocks of what changed since the last pause: the top-level nodes from
  // `dirtyFrom` on (a long answer's earlier blocks are not walked again on every update).
  let dirtyFrom = 0
  const setupCodeCopy = () => {
    const nodes = container.childNodes
    for (let i = dirtyFrom; i < nodes.length; i++) {
      const node = nodes[i]
      if (node instanceof HTMLElement) {
        wrapBlocks(node, createCopyButton)
        highlightLater(node)
      }
    }
    dirtyFrom = nodes.length
  }
  // A language change relabels every button; unchanged labels are left alone (a write restyles
  // the button even when equal).
  createEffect(
    on(
      () => [label(false), label(true)],
      () => {
        for (const button of container?.querySelectorAll<HTMLElement>('[data-slot="markdown-copy-button"]') ?? []) {
          const text = label(button.dataset.copied === "true")
          if (button.title === text) continue
          button.setAttribute("aria-label", text)
          button.title = text
        }
      },
      { defer: true },
    ),
  )

  const onClick = (event: MouseEvent) => {
    const button = (event.target as Element | null)?.closest?.<HTMLElement>('[data-slot="markdown-copy-button"]')
    if (!button || !container.contains(button)) return
    // A block not yet highlighted still holds the fence's closing line end; copy the same text either way.
    const raw = button.parentElement?.querySelector("code")?.textContent ?? button.parentElement?.querySelector("pre")?.textContent ?? ""
    const code = raw.endsWith("\n") ? raw.slice(0, -1) : raw
    if (!code || !navigator.clipboard) return
    void navigator.clipboard.writeText(code).then(() => {
      button.dataset.copied = "true"
      button.setAttribute("aria-label", label(true))
      button.title = label(true)
      clearTimeout(resetTimers.get(button))
      resetTimers.set(
        button,
        setTimeout(() => {
          delete button.dataset.copied
          button.setAttribute("aria-label", label(false))
          button.title = label(false)
        }, 2000),
      )
    }, () => {})
  }

  // Top-level nodes of the finished blocks, which updates leave alone.
  let doneNodes = 0
  let renderedKey: string | undefined

  // What the render cache gets when the view goes (only a new view reads it; hashing a long answer
  // at every pause in its stream would cost as much as the update).
  let pendingCache: { key: string; text: string; html: () => string } | undefined

  const storeCache = () => {
    if (!pendingCache) return
    const hash = checksum(pendingCache.text)
    if (hash) renderCache.set(pendingCache.key, { hash, html: pendingCache.html() })
    pendingCache = undefined
  }

  // Buttons come after a pause in the updates, but a steady stream waits at most COPY_WAIT_MS for
  // them: otherwise the first pause gave every block streamed so far its button in one task.
  let waitingSince: number | undefined
  const copyNow = () => {
    waitingSince = undefined
    setupCodeCopy()
  }
  const settle = () => {
    clearTimeout(copyTimer)
    const now = performance.now()
    waitingSince ??= now
    if (now - waitingSince >= COPY_WAIT_MS) copyNow()
    else copyTimer = setTimeout(copyNow, COPY_PAUSE_MS)
  }

  const apply = (html: string) => {
    patchContainer(container, html)
    dirtyFrom = 0
    settle()
  }

  // A group may be skipped off screen only once it was drawn: its height is then the one it had
  // (one skipped before it was ever drawn would stand at a guessed height, and the view would
  // jump when it comes near). It starts skipping when it gives back its nodes: switching a group
  // that holds them lays all of them out again, a long frame in view and still 10 ms away from it.
  // What a group brought back missed while away: copy buttons, code blocks to highlight near the view.
  const revive = (group: HTMLElement) => {
    wrapBlocks(group, createCopyButton)
    highlightLater(group)
  }
  const skipWhenAway = (group: HTMLElement) => {
    const watch = awayWatch()
    if (!watch) return
    groupStates.set(group, { revive })
    watch.observe(group)
  }

  // Finished nodes are gathered into groups of GROUP_NODES (the container's first `groups`
  // children) as they finish: the last group stays open until it is full, so no update moves
  // more than the nodes it finished. A short text (fewer than GROUP_START finished nodes) has
  // none. `doneNodes` counts the finished nodes left loose after the groups.
  let groups = 0
  let open: HTMLElement | undefined
  const ungrouped = () => {
    doneNodes = 0
    groups = 0
    open = undefined
  }
  const gather = () => {
    if (!open && doneNodes < GROUP_START) return
    while (doneNodes > 0) {
      if (!open) {
        open = document.createElement("div")
        open.dataset.slot = "markdown-group"
        container.insertBefore(open, container.childNodes[groups] ?? null)
        groups++
      }
      dirtyFrom = Math.min(dirtyFrom, groups - 1)
      const take = Math.min(doneNodes, GROUP_NODES - open.childNodes.length)
      const nodes: Node[] = []
      for (let i = 0; i < take; i++) nodes.push(container.childNodes[groups + i])
      open.append(...nodes)
      doneNodes -= take
      if (open.childNodes.length >= GROUP_NODES) {
        skipWhenAway(open)
        open = undefined
      }
    }
  }

  const applyStep = (key: string | undefined, step: RenderStep) => {
    if (step.restart) {
      for (; groups > 0; groups--) {
        const group = container.firstChild
        if (group instanceof HTMLElement) dropGroup(group)
        group?.remove()
      }
      ungrouped()
    }
    dirtyFrom = Math.min(dirtyFrom, groups + doneNodes)
    const done = fragmentOf(step.done)
    patchTail(container, groups + doneNodes, [...done, ...fragmentOf(step.open)])
    for (let i = groups + doneNodes; i < groups + doneNodes + done.length; i++) {
      const node = container.childNodes[i]
      if (node instanceof HTMLElement) highlightLater(node)
    }
    doneNodes += done.length
    gather()
    pendingCache = key ? { key, text: step.text, html: () => step.kept + step.done + step.open } : undefined
    settle()
  }

  const renderer = createIncrementalRenderer({
    render: async (markdown) => sanitize(await parser.render(markdown)),
    apply: (step) => applyStep(renderedKey, step),
    fail: (error) => {
      container.dataset.error = String(error)
    },
  })

  createEffect(() => {
    const element = host()
    if (!element) return
    container = element
    const text = own.text ?? ""
    if (!text) {
      renderer.reset()
      ungrouped()
      renderer.update("")
      return
    }
    // The cache serves a text shown before (a turn rendered again); a growing text is rendered
    // from what is already shown.
    const key = own.cacheKey ?? checksum(text)
    renderedKey = key
    if (container.childNodes.length === 0 && key) {
      const hit = renderCache.get(key, checksum(text)!)
      if (hit !== undefined) {
        renderer.reset()
        ungrouped()
        apply(hit)
        // its blocks are gathered into groups as when they streamed in
        doneNodes = container.childNodes.length
        gather()
        return
      }
    }
    renderer.update(text)
  })

  onCleanup(() => {
    renderer.dispose()
    clearTimeout(copyTimer)
    storeCache()
    for (const timer of resetTimers.values()) clearTimeout(timer)
    if (container) {
      forgetHighlights(container)
      const held: Node[] = []
      for (const group of container.querySelectorAll<HTMLElement>(':scope > [data-slot="markdown-group"]')) {
        held.push(...(groupStates.get(group)?.held ?? []))
        dropGroup(group)
      }
      dismantle(container, ...held)
    }
  })

  return (
    <div
      {...rest}
      ref={setHost}
      data-component="markdown"
      class={own.class}
      classList={own.classList}
      onClick={onClick}
    />
  )
}
