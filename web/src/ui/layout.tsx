import { createSignal, onCleanup, onMount, splitProps, type JSX } from "solid-js"

type Styled = { class?: string; classList?: Record<string, boolean | undefined> }

export interface ResizeOptions {
  direction: "horizontal" | "vertical"
  edge?: "start" | "end"
  size: number
  min: number
  max: number
  onResize: (size: number) => void
  onCollapse?: () => void
  collapseThreshold?: number
}

/** Drag arithmetic of a resize handle, separate from the DOM so it can be checked directly. */
export function startResize(options: ResizeOptions, start: { x: number; y: number }) {
  const edge = options.edge ?? (options.direction === "horizontal" ? "end" : "start")
  let unclamped = options.size
  const delta = (p: { x: number; y: number }) => {
    const a = options.direction === "horizontal" ? start.x : start.y
    const b = options.direction === "horizontal" ? p.x : p.y
    return edge === "end" ? b - a : a - b
  }
  return {
    move(p: { x: number; y: number }) {
      unclamped = options.size + delta(p)
      options.onResize(Math.min(options.max, Math.max(options.min, unclamped)))
    },
    end() {
      if ((options.collapseThreshold ?? 0) > 0 && unclamped < options.collapseThreshold!) options.onCollapse?.()
    },
  }
}

export function ResizeHandle(props: Styled & ResizeOptions) {
  const [own] = splitProps(props, ["class", "classList"])
  const onMouseDown = (event: MouseEvent) => {
    event.preventDefault()
    const drag = startResize(props, { x: event.clientX, y: event.clientY })
    const body = document.body.style
    const previous = { userSelect: body.userSelect, overflow: body.overflow }
    body.userSelect = "none"
    body.overflow = "hidden"
    const move = (e: MouseEvent) => drag.move({ x: e.clientX, y: e.clientY })
    const up = () => {
      body.userSelect = previous.userSelect
      body.overflow = previous.overflow
      document.removeEventListener("mousemove", move)
      document.removeEventListener("mouseup", up)
      drag.end()
    }
    document.addEventListener("mousemove", move)
    document.addEventListener("mouseup", up)
  }
  return (
    <div
      data-component="resize-handle"
      data-direction={props.direction}
      data-edge={props.edge ?? (props.direction === "horizontal" ? "end" : "start")}
      class={own.class}
      classList={own.classList}
      onMouseDown={onMouseDown}
    />
  )
}

/** Start and end fade sizes for a scroll position. */
export function scrollFades(position: number, max: number, startSize = 20, endSize = 20) {
  if (max <= 1) return { scrollable: false, start: 0, end: 0 }
  const p = Math.min(1, Math.max(0, position / max))
  return {
    scrollable: true,
    start: Math.min(p / 0.1, 1) * startSize,
    end: endSize * (p <= 0.9 ? 1 : (1 - p) / 0.1),
  }
}

export function ScrollFade(
  props: Styled & {
    direction?: "vertical" | "horizontal"
    fadeStartSize?: number
    fadeEndSize?: number
    trackTransformSelector?: string
    children?: JSX.Element
  } & JSX.HTMLAttributes<HTMLDivElement>,
) {
  const [own, rest] = splitProps(props, ["direction", "fadeStartSize", "fadeEndSize", "trackTransformSelector", "class", "classList", "children"])
  let el!: HTMLDivElement
  const [fade, setFade] = createSignal({ scrollable: false, start: 0, end: 0 })
  const vertical = () => (own.direction ?? "vertical") === "vertical"

  const update = () => {
    const max = vertical() ? el.scrollHeight - el.clientHeight : el.scrollWidth - el.clientWidth
    let position = vertical() ? el.scrollTop : el.scrollLeft
    if (own.trackTransformSelector) {
      const tracked = el.querySelector<HTMLElement>(own.trackTransformSelector)
      if (tracked) {
        const m = new DOMMatrixReadOnly(getComputedStyle(tracked).transform)
        position = -(vertical() ? m.m42 : m.m41)
      }
    }
    setFade(scrollFades(position, max, own.fadeStartSize ?? 20, own.fadeEndSize ?? 20))
  }

  onMount(() => {
    update()
    let frame = 0
    let lastActivity = 0
    const track = () => {
      update()
      if (performance.now() - lastActivity < 1000) frame = requestAnimationFrame(track)
      else frame = 0
    }
    const activity = () => {
      update()
      if (!own.trackTransformSelector) return
      lastActivity = performance.now()
      if (!frame) frame = requestAnimationFrame(track)
    }
    el.addEventListener("scroll", activity, { passive: true })
    const resize = typeof ResizeObserver !== "undefined" ? new ResizeObserver(activity) : undefined
    resize?.observe(el)
    const mutation = new MutationObserver(activity)
    mutation.observe(el, { childList: true, subtree: true, characterData: true })
    onCleanup(() => {
      el.removeEventListener("scroll", activity)
      resize?.disconnect()
      mutation.disconnect()
      if (frame) cancelAnimationFrame(frame)
    })
  })

  return (
    <div
      ref={el}
      data-component="scroll-fade"
      data-direction={own.direction ?? "vertical"}
      data-scrollable={fade().scrollable ? "" : undefined}
      data-fade-start={fade().start > 0 ? "" : undefined}
      data-fade-end={fade().end > 0 ? "" : undefined}
      class={own.class}
      classList={own.classList}
      style={{ "--scroll-fade-start": `${fade().start}px`, "--scroll-fade-end": `${fade().end}px` }}
      {...rest}
    >
      {own.children}
    </div>
  )
}
