// A label that changes letter by letter: on a new value the old letters leave, the box's width
// moves to the new text's, and the new letters enter one after another; the width is released
// once the last letter is in.
import { createSignal, For, on, createEffect, onCleanup, Show } from "solid-js"
import "./cycle-label.css"

/** The text's grapheme clusters (a letter with its combining marks, an emoji with its modifiers). */
export function graphemes(text: string): string[] {
  if (typeof Intl !== "undefined" && typeof Intl.Segmenter === "function")
    return Array.from(new Intl.Segmenter(undefined, { granularity: "grapheme" }).segment(text), (s) => s.segment)
  return Array.from(text)
}

export interface CycleLabelProps {
  value: string
  /** Delay between two letters entering, in ms. */
  stagger?: number
  /** Time one letter takes to enter or leave, in ms. */
  duration?: number
  /** Skew of a letter entering or leaving, in degrees. */
  skew?: number
  /** Blur of a letter entering or leaving, in px. */
  blur?: number
  class?: string
}

export const CYCLE_STAGGER = 30
export const CYCLE_DURATION = 200

export function CycleLabel(props: CycleLabelProps) {
  const stagger = () => props.stagger ?? CYCLE_STAGGER
  const duration = () => props.duration ?? CYCLE_DURATION
  // A new object per change, so the entering letters are new elements whose animation starts over.
  const [shown, setShown] = createSignal({ text: props.value, entering: false })
  const [leaving, setLeaving] = createSignal<string>()
  const [width, setWidth] = createSignal<number>()
  let root!: HTMLSpanElement
  let text: HTMLSpanElement | undefined
  let frame = 0
  let timer: ReturnType<typeof setTimeout> | undefined
  const stop = () => {
    cancelAnimationFrame(frame)
    clearTimeout(timer)
  }
  onCleanup(stop)

  createEffect(
    on(
      () => props.value,
      (value) => {
        const before = shown().text
        if (value === before) return
        stop()
        // Held at the old width until the new text is laid out, then moved to its width.
        setWidth(root.getBoundingClientRect().width)
        setLeaving(before)
        setShown({ text: value, entering: true })
        frame = requestAnimationFrame(() => {
          if (text) setWidth(text.getBoundingClientRect().width)
        })
        const count = graphemes(value).length
        timer = setTimeout(() => {
          setWidth(undefined)
          setLeaving(undefined)
          setShown({ text: value, entering: false })
        }, Math.max(0, count - 1) * stagger() + duration())
      },
      { defer: true },
    ),
  )

  return (
    <span
      ref={root}
      data-component="cycle-label"
      class={props.class}
      style={{
        width: width() === undefined ? undefined : `${width()}px`,
        "--cycle-stagger": `${stagger()}ms`,
        "--cycle-duration": `${duration()}ms`,
        "--cycle-skew": `${props.skew ?? 10}deg`,
        "--cycle-blur": `${props.blur ?? 0}px`,
      }}
    >
      <Show when={leaving()}>
        {/* The leaving letters draw their text from an attribute: the label's text is the new value alone. */}
        {(old) => (
          <span data-slot="cycle-text" data-leaving="" aria-hidden="true">
            <For each={graphemes(old())}>
              {(letter, i) => <span data-slot="cycle-letter" data-state="exit" data-index={i()} data-char={letter} />}
            </For>
          </span>
        )}
      </Show>
      <Show when={shown()} keyed>
        {(current) => (
          <span data-slot="cycle-text" ref={text}>
            <For each={graphemes(current.text)}>
              {(letter, i) => (
                <span
                  data-slot="cycle-letter"
                  data-state={current.entering ? "enter" : undefined}
                  data-index={i()}
                  style={current.entering ? { "animation-delay": `${i() * stagger()}ms` } : undefined}
                >
                  {letter}
                </span>
              )}
            </For>
          </span>
        )}
      </Show>
    </span>
  )
}
