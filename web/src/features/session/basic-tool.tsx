// The collapsible frame of every tool view: icon, status dot, title, subtitle, args and body.
import { children as resolveChildren, createEffect, createSignal, For, Show, type JSX } from "solid-js"
import { Icon } from "../../ui/icon"
import type { IconName } from "../../ui/icons"

export interface TriggerTitle {
  title: string
  subtitle?: string
  args?: string[]
  action?: JSX.Element
}

const STATUS_LABEL: Record<string, string> = { running: "Running", completed: "Completed", error: "Error", pending: "Pending" }

export function BasicTool(props: {
  icon: IconName
  trigger: TriggerTitle | JSX.Element
  status?: string
  children?: JSX.Element
  hideDetails?: boolean
  defaultOpen?: boolean
  forceOpen?: boolean
  locked?: boolean
  onSubtitleClick?: () => void
}) {
  // eslint-disable-next-line solid/reactivity -- the initial state only
  const [open, setOpen] = createSignal(props.defaultOpen ?? false)
  createEffect(() => {
    if (props.forceOpen) setOpen(true)
  })
  // Resolved once: reading `props.children` twice would build the body twice.
  const body = resolveChildren(() => props.children)
  const hasBody = () => {
    const b = body()
    return b !== undefined && b !== null && b !== false && !(Array.isArray(b) && b.length === 0) && !props.hideDetails
  }
  const toggle = () => {
    if (props.locked && open()) return
    if (hasBody()) setOpen(!open())
  }
  const isTitle = (t: unknown): t is TriggerTitle => !!t && typeof t === "object" && "title" in (t as object) && !(t instanceof Node)
  return (
    <div data-component="tool" data-open={open() ? "" : undefined} data-status={props.status}>
      <div data-slot="tool-header" role="button" tabIndex={0} aria-expanded={open()} onClick={toggle} onKeyDown={(e) => (e.key === "Enter" || e.key === " ") && toggle()}>
        <Icon name={props.icon} size="small" />
        <span data-slot="tool-status" data-status={props.status ?? "pending"} role="img" aria-label={STATUS_LABEL[props.status ?? "pending"] ?? "Pending"} />
        <Show when={isTitle(props.trigger) ? (props.trigger as TriggerTitle) : undefined} fallback={props.trigger as JSX.Element}>
          {(trigger) => (
            <>
              <span data-slot="tool-title">{trigger().title}</span>
              <Show when={trigger().subtitle}>
                <span
                  data-slot="tool-subtitle"
                  data-clickable={props.onSubtitleClick ? "" : undefined}
                  onClick={(event) => {
                    if (!props.onSubtitleClick) return
                    event.stopPropagation()
                    props.onSubtitleClick()
                  }}
                >
                  {trigger().subtitle}
                </span>
              </Show>
              <For each={trigger().args ?? []}>{(arg) => <span data-slot="tool-arg">{arg}</span>}</For>
              {trigger().action}
            </>
          )}
        </Show>
        <Show when={hasBody() && !props.locked}>
          <Icon name="chevron-down" size="small" data-slot="tool-arrow" />
        </Show>
      </div>
      <Show when={hasBody() && open()}>
        <div data-slot="tool-body">{body()}</div>
      </Show>
    </div>
  )
}
