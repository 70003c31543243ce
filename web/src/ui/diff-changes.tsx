import { For, Show } from "solid-js"

type Styled = { class?: string; classList?: Record<string, boolean | undefined> }
export interface Changes {
  additions: number
  deletions: number
}

export type Bar = "add" | "delete" | "neutral"

const cap = (n: number) => (n <= 5 ? 1 : n <= 10 ? 2 : Infinity)

/** Five bars showing the share of added and deleted lines. */
export function diffBars(additions: number, deletions: number): Bar[] {
  const a = Math.max(0, additions)
  const d = Math.max(0, deletions)
  const t = a + d
  let added = 0
  let deleted = 0
  if (t === 0) {
    // all neutral
  } else if (t < 5) {
    added = a > 0 ? 1 : 0
    deleted = d > 0 ? 1 : 0
  } else {
    const larger = Math.max(a, d)
    const smaller = Math.min(a, d)
    const budget = t < 20 || larger < 4 * smaller ? 4 : 5
    added = a > 0 ? Math.max(1, Math.round((a / t) * budget)) : 0
    deleted = d > 0 ? Math.max(1, Math.round((d / t) * budget)) : 0
    added = Math.min(added, cap(a))
    deleted = Math.min(deleted, cap(d))
    if (added + deleted > budget) {
      if (a >= d) added = budget - deleted
      else deleted = budget - added
    }
  }
  const bars: Bar[] = [...Array(added).fill("add"), ...Array(deleted).fill("delete")]
  while (bars.length < 5) bars.push("neutral")
  return bars.slice(0, 5)
}

const COLORS: Record<Bar, string> = {
  add: "var(--icon-diff-add-base)",
  delete: "var(--icon-diff-delete-base)",
  neutral: "var(--icon-weak-base)",
}

export function DiffChanges(props: Styled & { changes: Changes | Changes[]; variant?: "default" | "bars" }) {
  const total = () => {
    const list = Array.isArray(props.changes) ? props.changes : [props.changes]
    return list.reduce((acc, c) => ({ additions: acc.additions + (c?.additions ?? 0), deletions: acc.deletions + (c?.deletions ?? 0) }), {
      additions: 0,
      deletions: 0,
    })
  }
  return (
    <Show
      when={props.variant === "bars"}
      fallback={
        <Show when={total().additions > 0 || total().deletions > 0}>
          <span data-component="diff-changes" data-variant="default" class={props.class} classList={props.classList}>
            <span data-slot="additions">+{total().additions}</span>
            <span data-slot="deletions">-{total().deletions}</span>
          </span>
        </Show>
      }
    >
      <svg data-component="diff-changes" data-variant="bars" class={props.class} classList={props.classList} viewBox="0 0 18 12" width="18" height="12">
        <For each={diffBars(total().additions, total().deletions)}>
          {(bar, i) => <rect data-bar={bar} x={i() * 4} y="0" width="2" height="12" rx="1" fill={COLORS[bar]} />}
        </For>
      </svg>
    </Show>
  )
}
