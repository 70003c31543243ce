// Code and Diff: the diff renderer drawing into its own element, re-rendered when inputs change,
// following the document's colour scheme, reporting when lines are on screen.
import { DEFAULT_VIRTUAL_FILE_METRICS, File as CodeFile, FileDiff, VirtualizedFile, Virtualizer } from "@pierre/diffs"
import { createEffect, createSignal, on, onCleanup, splitProps, untrack, type JSX } from "solid-js"
import { checksum } from "../../context/persist"
import { onWheelOver } from "../../ui/wheel"
import { createDefaultOptions, ensureTheme, HOST_STYLE, lineCount, LINE_HEIGHT } from "./options"
import { getWorkerPool, holdWorkerPools } from "./pool"
import { colourByBlocks, colourInView, WindowedFile } from "./windowed"

export interface FileInput {
  name: string
  contents?: string
  cacheKey?: string
}

type Styled = { class?: string; classList?: Record<string, boolean | undefined> }

function followScheme(host: HTMLElement) {
  const apply = () => {
    const scheme = document.documentElement.dataset.colorScheme ?? document.documentElement.getAttribute("data-theme-scheme")
    const container = host.querySelector("diffs-container") ?? host.firstElementChild
    if (!(container instanceof HTMLElement)) return
    if (scheme === "dark" || scheme === "light") container.dataset.colorScheme = scheme
    else delete container.dataset.colorScheme
  }
  const observer = new MutationObserver(apply)
  observer.observe(document.documentElement, { attributes: true, attributeFilter: ["data-color-scheme", "data-theme-scheme"] })
  return { apply, stop: () => observer.disconnect() }
}

/**
 * Calls `done` once enough lines are drawn, `frames` animation frames later (0: at once, before
 * they are painted), unless stopped first.
 */
export function whenRendered(host: HTMLElement, enough: (lines: number) => boolean, done: () => void, frames = 2): () => void {
  let stopped = false
  let seen = false
  let observer: MutationObserver | undefined
  const count = () => {
    const root = (host.querySelector("diffs-container") as HTMLElement | null)?.shadowRoot ?? host
    return root.querySelectorAll("[data-line]").length
  }
  const check = () => {
    if (stopped || seen || !enough(count())) return
    seen = true
    observer?.disconnect()
    const wait = (left: number) => (left === 0 ? done() : requestAnimationFrame(() => !stopped && wait(left - 1)))
    wait(frames)
  }
  if (typeof MutationObserver === "undefined") {
    if (count() > 0) done()
    return () => {}
  }
  observer = new MutationObserver(check)
  observer.observe(host, { subtree: true, childList: true })
  const shadow = (host.querySelector("diffs-container") as HTMLElement | null)?.shadowRoot
  if (shadow) observer.observe(shadow, { subtree: true, childList: true })
  check()
  return () => {
    stopped = true
    observer?.disconnect()
  }
}

/** A renderer failure leaves the plain text in place of the view. */
function safeRender(host: HTMLElement, text: string, render: () => unknown): boolean {
  try {
    render()
    return true
  } catch (error) {
    console.warn("Viewer could not render:", error)
    const pre = document.createElement("pre")
    pre.dataset.slot = "viewer-fallback"
    pre.textContent = text
    host.replaceChildren(pre)
    return false
  }
}

export function Diff(
  props: Styled & {
    before: FileInput
    after: FileInput
    diffStyle?: "unified" | "split"
    onRendered?: () => void
    options?: Record<string, unknown>
  },
) {
  const [own] = splitProps(props, ["before", "after", "diffStyle", "onRendered", "options", "class", "classList"])
  const [element, setElement] = createSignal<HTMLDivElement>()
  createEffect(() => {
    const host = element()
    if (!host) return
    onCleanup(holdWorkerPools())
    ensureTheme()
    const narrow = typeof window !== "undefined" && window.innerWidth <= 640
    const instance = new FileDiff(
      { ...createDefaultOptions(own.diffStyle), disableLineNumbers: narrow, ...own.options } as never,
      getWorkerPool(own.diffStyle ?? (own.options?.diffStyle as string | undefined)),
    )
    host.replaceChildren()
    const before = own.before.contents ?? ""
    const after = own.after.contents ?? ""
    if (!safeRender(host, after, () => instance.render({
      oldFile: { name: own.before.name, contents: before, cacheKey: checksum(before) },
      newFile: { name: own.after.name, contents: after, cacheKey: checksum(after) },
      containerWrapper: host,
    } as never))) return
    const scheme = followScheme(host)
    scheme.apply()
    const stopWatch = whenRendered(host, (n) => n > 0, () => own.onRendered?.())
    onCleanup(() => {
      stopWatch()
      scheme.stop()
      instance.cleanUp()
    })
  })
  return <div ref={setElement} data-component="diff" class={own.class} classList={own.classList} style={HOST_STYLE as JSX.CSSProperties} />
}

/** A selected range of lines; `start` may come after `end`. */
export interface SelectedLines {
  start: number
  end: number
  side?: "additions" | "deletions"
  endSide?: "additions" | "deletions"
}

/** The line (its `data-line`) a node of the rendered code sits on. */
function lineOf(node: Node | null): number | undefined {
  const element = node instanceof Element ? node : node?.parentElement
  const line = element?.closest("[data-line]")?.getAttribute("data-line")
  const n = line ? Number(line) : NaN
  return Number.isInteger(n) && n > 0 ? n : undefined
}

/** The browser's text selection inside `root` (the renderer's shadow root or its host), as lines. */
export function selectedTextLines(root: ShadowRoot | HTMLElement): SelectedLines | undefined {
  type Ranged = { rangeCount: number; isCollapsed: boolean; getRangeAt: (i: number) => Range }
  const pick = (selection: Ranged | null | undefined) =>
    selection && selection.rangeCount > 0 && !selection.isCollapsed ? selection.getRangeAt(0) : undefined
  // the shadow root's own selection where the engine has one, else the composed range
  let range: AbstractRange | undefined = pick((root as unknown as { getSelection?: () => Ranged | null }).getSelection?.())
  const selection = typeof document.getSelection === "function" ? document.getSelection() : null
  const composed = (selection as (Selection & { getComposedRanges?: (...args: unknown[]) => StaticRange[] }) | null)?.getComposedRanges
  if (!range && selection && composed && typeof ShadowRoot !== "undefined" && root instanceof ShadowRoot) {
    try {
      range = composed.call(selection, { shadowRoots: [root] })[0]
    } catch {
      range = composed.call(selection, root)[0]
    }
  }
  range ??= pick(selection)
  if (!range || range.collapsed) return undefined
  if (!root.contains(range.startContainer) || !root.contains(range.endContainer)) return undefined
  const start = lineOf(range.startContainer)
  let end = lineOf(range.endContainer)
  // a selection ending at the very start of a line does not take that line
  if (start !== undefined && end !== undefined && end > start && range.endOffset === 0) end -= 1
  if (start === undefined || end === undefined) return undefined
  return { start: Math.min(start, end), end: Math.max(start, end) }
}

/** Where the renderer draws the rows inside `host`. */
function shadowOf(host: HTMLElement): ShadowRoot | HTMLElement {
  return (host.querySelector("diffs-container") as HTMLElement | null)?.shadowRoot ?? host
}

/** The nearest ancestor that scrolls vertically. */
export function scrollParent(element: HTMLElement): HTMLElement | undefined {
  for (let node = element.parentElement; node; node = node.parentElement) {
    const overflow = getComputedStyle(node).overflowY
    if (overflow === "auto" || overflow === "scroll") return node
  }
  return undefined
}

/** Files up to this many lines are drawn whole. */
export const VIRTUALIZE_ABOVE = 1000

type OwnVirtualizer = {
  getScrollAnchor(height: number): { fileElement: HTMLElement } | undefined
  setup(root: Document | HTMLElement, content?: HTMLElement): void
  cleanUp(): void
  handleUserScrollInput(event: Event): void
}

// The virtualizer keeps the row at the top of the view in place while rows are drawn. A file not
// drawn yet has no height, so it counts as above the view and anchors on its bottom edge: its first
// rows would then scroll the panel by the whole file. Such a file anchors nothing.
export function steadyVirtualizer() {
  const virtualizer = new Virtualizer()
  const own = virtualizer as unknown as OwnVirtualizer
  const anchor = own.getScrollAnchor.bind(virtualizer)
  own.getScrollAnchor = (height) => {
    const found = anchor(height)
    return found && found.fileElement.offsetHeight > 0 ? found : undefined
  }
  // Its wheel listener on the scroller would restyle the page at every view (see onWheelOver): the
  // wheel input comes through the page's one listener instead; every other listener goes on the
  // scroller as usual.
  const setup = own.setup.bind(virtualizer)
  let stopWheel: (() => void) | undefined
  own.setup = (root, content) => {
    if (!(root instanceof HTMLElement)) return setup(root, content)
    const add = root.addEventListener
    const had = Object.getOwnPropertyDescriptor(root, "addEventListener")
    root.addEventListener = function (this: HTMLElement, type: string, ...rest: [EventListenerOrEventListenerObject, (boolean | AddEventListenerOptions)?]) {
      if (type !== "wheel") add.call(this, type, ...rest)
    } as typeof root.addEventListener
    try {
      setup(root, content)
    } finally {
      if (had) Object.defineProperty(root, "addEventListener", had)
      else delete (root as { addEventListener?: unknown }).addEventListener
    }
    stopWheel ??= onWheelOver(root, (event) => own.handleUserScrollInput(event))
  }
  const cleanUp = own.cleanUp.bind(virtualizer)
  own.cleanUp = () => {
    stopWheel?.()
    stopWheel = undefined
    cleanUp()
  }
  return virtualizer
}

const canVirtualize = () => typeof IntersectionObserver !== "undefined" && typeof ResizeObserver !== "undefined"

export function Code(
  props: Styled & {
    file: FileInput
    overflow?: "wrap" | "scroll"
    onRendered?: () => void
    /** Called once the first rows are in the document, before the frame that paints them. */
    onDrawn?: () => void
    /** Lines chosen with the pointer: on the line numbers, or as a text selection over the code. */
    enableLineSelection?: boolean
    selectedLines?: SelectedLines | null
    onLineSelectionEnd?: (range: SelectedLines | null) => void
    /** Only the rows in view of the nearest scrolling ancestor are drawn (large files). */
    virtualize?: boolean
  },
) {
  const [element, setElement] = createSignal<HTMLDivElement>()
  const [instance, setInstance] = createSignal<CodeFile<unknown>>()
  const [rendered, setRendered] = createSignal(0)
  let lines = 1
  // a drag over the rows is under way
  let pressed = false
  const release = () => (pressed = false)
  window.addEventListener("pointerup", release, true)
  window.addEventListener("pointercancel", release, true)
  onCleanup(() => {
    window.removeEventListener("pointerup", release, true)
    window.removeEventListener("pointercancel", release, true)
  })
  const choose = (range: SelectedLines | null) => props.onLineSelectionEnd?.(range)
  createEffect(() => {
    const host = element()
    if (!host) return
    onCleanup(holdWorkerPools())
    ensureTheme()
    const selectable = untrack(() => !!props.enableLineSelection)
    const options = {
      ...createDefaultOptions("unified"),
      overflow: props.overflow ?? "wrap",
      ...(selectable ? { enableLineSelection: true, onLineSelectionEnd: (range: SelectedLines | null) => range && choose({ ...range }) } : {}),
    } as never
    const pool = getWorkerPool("unified")
    const contents = props.file.contents ?? ""
    lines = lineCount(contents)
    const root = untrack(() => props.virtualize) && lines > VIRTUALIZE_ABOVE && canVirtualize() ? scrollParent(host) : undefined
    let virtualizer: Virtualizer | undefined
    let code: CodeFile<unknown>
    const file = { name: props.file.name, contents, cacheKey: props.file.cacheKey ?? checksum(contents) }
    let colour: ReturnType<typeof colourInView> | undefined
    if (root) {
      virtualizer = steadyVirtualizer()
      virtualizer.setup(root, host)
      const metrics = { ...DEFAULT_VIRTUAL_FILE_METRICS, lineHeight: LINE_HEIGHT, spacing: 0 }
      if (pool && colourByBlocks(file)) {
        // The renderer highlights none of it itself: the blocks in view are coloured as they are drawn.
        const windowed = new WindowedFile({ ...(options as object), tokenizeMaxLength: 0, onPostRender: () => colour?.drawn() }, virtualizer, metrics, pool)
        colour = colourInView(windowed as WindowedFile<unknown>, file, pool, () => pressed || !!selectedTextLines(shadowOf(host)))
        code = windowed as CodeFile<unknown>
      } else code = new VirtualizedFile(options, virtualizer, metrics, pool) as CodeFile<unknown>
    } else code = new CodeFile(options, pool)
    host.replaceChildren()
    if (!safeRender(host, contents, () => code.render({ file, containerWrapper: host } as never))) {
      colour?.stop()
      virtualizer?.cleanUp()
      return
    }
    const scheme = followScheme(host)
    scheme.apply()
    setInstance(() => code)
    // drawn in part, the view is there once its first rows are
    const stopWatch = whenRendered(host, (n) => (virtualizer ? n > 0 : n >= lines), () => {
      setRendered((n) => n + 1)
      props.onRendered?.()
    })
    const stopDrawn = untrack(() => props.onDrawn) ? whenRendered(host, (n) => n > 0, () => props.onDrawn?.(), 0) : undefined
    onCleanup(() => {
      setInstance(undefined)
      colour?.stop()
      stopDrawn?.()
      stopWatch()
      scheme.stop()
      code.cleanUp()
      virtualizer?.cleanUp()
    })
  })

  // The stored range is shown once the lines are there, and again whenever it changes.
  createEffect(
    on([instance, rendered, () => props.selectedLines], ([code, count, range]) => {
      if (!code || count === 0) return
      const valid = range && Math.min(range.start, range.end) >= 1 && Math.max(range.start, range.end) <= lines
      try {
        code.setSelectedLines(valid ? { start: range.start, end: range.end, side: range.side, endSide: range.endSide } as never : null)
      } catch {
        // a renderer without the lines drawn yet: the next render applies it
      }
    }),
  )

  // A text selection dragged over the code becomes the lines it covers.
  const onPointerUp = (event: PointerEvent) => {
    if (!props.enableLineSelection || event.button !== 0) return
    const host = element()
    const read = () => (host ? selectedTextLines(shadowOf(host)) : undefined)
    // Read at once, so a key pressed right after the drag finds the lines; again after the
    // engine has settled the selection, in case the release moved it.
    const now = read()
    if (now) choose(now)
    requestAnimationFrame(() => {
      const later = read()
      if (later && (later.start !== now?.start || later.end !== now?.end)) choose(later)
    })
  }

  return (
    <div
      ref={setElement}
      data-component="code"
      class={props.class}
      classList={props.classList}
      style={HOST_STYLE as JSX.CSSProperties}
      onPointerDown={() => (pressed = true)}
      onPointerUp={onPointerUp}
    />
  )
}
