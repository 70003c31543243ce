import { Show, splitProps, type JSX } from "solid-js"

type Styled = { class?: string; classList?: Record<string, boolean | undefined> }

export function Tag(props: Styled & { size?: "small" | "normal"; children?: JSX.Element }) {
  return (
    <span data-component="tag" data-size={props.size ?? "normal"} class={props.class} classList={props.classList}>
      {props.children}
    </span>
  )
}

/** The image when a source is given, otherwise the fallback's first character on the given colours. */
export function Avatar(
  props: Styled & { src?: string; fallback: string; background?: string; foreground?: string; size?: "small" | "normal" | "large" },
) {
  const [own] = splitProps(props, ["src", "fallback", "background", "foreground", "size", "class", "classList"])
  return (
    <div
      data-component="avatar"
      data-size={own.size ?? "normal"}
      class={own.class}
      classList={own.classList}
      style={{ "--avatar-bg": own.background, "--avatar-fg": own.foreground }}
    >
      <Show when={own.src} fallback={<span data-slot="fallback">{Array.from(own.fallback ?? "")[0] ?? ""}</span>}>
        {(src) => <img data-slot="image" src={src()} alt="" draggable={false} />}
      </Show>
    </div>
  )
}

const AVATAR_COLORS = ["pink", "mint", "orange", "purple", "cyan", "lime"]

export function getAvatarColors(name: string | undefined): { background: string; foreground: string } {
  if (name && AVATAR_COLORS.includes(name)) {
    return { background: `var(--avatar-background-${name})`, foreground: `var(--avatar-text-${name})` }
  }
  return { background: "var(--surface-info-base)", foreground: "var(--text-base)" }
}

// Each square's period and delay are drawn once when the page loads. The pulses move in steps on
// a shared 100 ms beat rather than every frame: the engine only redraws the spinner when a value
// changes, so periods are whole numbers of steps (0.2 s apart) and delays whole beats, which keeps
// every square stepping on the same frames.
const BEAT = 0.1
const SQUARES = Array.from({ length: 16 }, (_, i) => {
  const row = Math.floor(i / 4)
  const col = i % 4
  const corner = (row === 0 || row === 3) && (col === 0 || col === 3)
  const inner = row > 0 && row < 3 && col > 0 && col < 3
  // steps per half period: 5–10, a period of 1–2 s
  const steps = 5 + Math.floor(Math.random() * 6)
  return {
    x: col * 4,
    y: row * 4,
    corner,
    inner,
    steps,
    duration: 2 * steps * BEAT,
    delay: Math.floor(Math.random() * 15) * BEAT,
  }
})

export function Spinner(props: Styled) {
  return (
    <svg data-component="spinner" class={props.class} classList={props.classList} viewBox="0 0 15 15" fill="currentColor" aria-hidden="true">
      {SQUARES.filter((s) => !s.corner).map((s) => (
        <rect
          x={s.x}
          y={s.y}
          width="3"
          height="3"
          rx="1"
          // the low end of its pulse until the animation starts after its delay
          fill-opacity={s.inner ? "0.4" : "0"}
          style={{
            animation: `${s.inner ? "pulse-opacity" : "pulse-opacity-dim"} ${s.duration.toFixed(1)}s steps(${s.steps}, jump-none) ${s.delay.toFixed(1)}s infinite`,
          }}
        />
      ))}
    </svg>
  )
}

export function Splash(props: Styled) {
  return (
    <div data-component="logo-splash" class={props.class} classList={props.classList}>
      <div data-slot="name-cn">智能工作台</div>
      <div data-slot="name">ZENTIL</div>
    </div>
  )
}

export function Mark(props: Styled) {
  return (
    <svg data-component="logo-mark" class={props.class} classList={props.classList} viewBox="0 0 20 20" aria-label="Zentil">
      <path d="M5 5h10L5 15h10" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round" />
    </svg>
  )
}
