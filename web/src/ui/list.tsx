import fuzzysort from "fuzzysort"
import { createEffect, createMemo, createSignal, For, Show, type JSX } from "solid-js"
import { useUiI18n } from "./i18n"

type Styled = { class?: string; classList?: Record<string, boolean | undefined> }

export interface ListGroup<T> {
  category: string
  items: T[]
}

export interface ListOptions<T> {
  items: T[]
  key: (item: T) => string
  filterKeys?: string[]
  groupBy?: (item: T) => string
  sortBy?: (a: T, b: T) => number
  sortGroupsBy?: (a: ListGroup<T>, b: ListGroup<T>) => number
}

/** Fuzzy filter (match order), then groups in first-seen order. */
export function filterAndGroup<T>(options: ListOptions<T>, filter: string): ListGroup<T>[] {
  const needle = filter.toLowerCase()
  let items = options.items
  if (needle) {
    if (options.filterKeys?.length) {
      items = fuzzysort.go(needle, items, { keys: options.filterKeys, limit: Infinity }).map((r) => r.obj)
    } else {
      items = fuzzysort.go(needle, items as unknown as string[], { limit: Infinity }).map((r) => r.target as unknown as T)
    }
  }
  const groups: ListGroup<T>[] = []
  const byName = new Map<string, ListGroup<T>>()
  for (const item of items) {
    const category = options.groupBy?.(item) ?? ""
    let group = byName.get(category)
    if (!group) {
      group = { category, items: [] }
      byName.set(category, group)
      groups.push(group)
    }
    group.items.push(item)
  }
  if (options.sortBy) for (const g of groups) g.items.sort(options.sortBy)
  if (options.sortGroupsBy) groups.sort(options.sortGroupsBy)
  return groups
}

export function List<T>(
  props: Styled &
    ListOptions<T> & {
      search?: string
      current?: T
      loading?: boolean
      onSelect?: (item: T) => void
      onMove?: (item: T) => void
      add?: JSX.Element
      emptyMessage?: string
      loadingMessage?: string
      children: (item: T, active: () => boolean) => JSX.Element
    },
) {
  const { t } = useUiI18n()
  const groups = createMemo(() => filterAndGroup(props, props.search ?? ""))
  const flat = createMemo(() => groups().flatMap((g) => g.items))
  const [active, setActive] = createSignal<string>()
  let root!: HTMLDivElement

  createEffect(() => {
    const items = flat()
    const current = props.current
    setActive(current !== undefined ? props.key(current) : items[0] !== undefined ? props.key(items[0]) : undefined)
  })

  const move = (step: number) => {
    const items = flat()
    if (!items.length) return
    const index = items.findIndex((i) => props.key(i) === active())
    const next = items[(index + step + items.length) % items.length]
    setActive(props.key(next))
    props.onMove?.(next)
    root.querySelector(`[data-key="${CSS.escape(props.key(next))}"]`)?.scrollIntoView?.({ block: "center" })
  }

  const onKeyDown = (event: KeyboardEvent) => {
    if (event.key === "ArrowDown" || (event.ctrlKey && event.key.toLowerCase() === "n")) {
      event.preventDefault()
      move(1)
    } else if (event.key === "ArrowUp" || (event.ctrlKey && event.key.toLowerCase() === "p")) {
      event.preventDefault()
      move(-1)
    } else if (event.key === "Enter" && !event.isComposing) {
      const item = flat().find((i) => props.key(i) === active())
      if (item !== undefined) {
        event.preventDefault()
        props.onSelect?.(item)
      }
    }
  }

  const empty = () => {
    if (props.emptyMessage) return props.emptyMessage
    if (!props.search) return t("ui.list.empty")
    return `${t("ui.list.emptyWithFilter.prefix") ?? ""} "${props.search}" ${t("ui.list.emptyWithFilter.suffix") ?? ""}`.trim()
  }

  return (
    <div ref={root} data-component="list" class={props.class} classList={props.classList} tabIndex={0} onKeyDown={onKeyDown}>
      <Show when={!props.loading} fallback={<div data-slot="list-message">{props.loadingMessage ?? t("ui.list.loading")}</div>}>
        <Show when={flat().length > 0} fallback={<div data-slot="list-message">{empty()}</div>}>
          <For each={groups()}>
            {(group) => (
              <div data-slot="list-group">
                <Show when={group.category}>
                  <div data-slot="list-header">{group.category}</div>
                </Show>
                <For each={group.items}>
                  {(item) => (
                    <div
                      data-slot="list-item"
                      data-key={props.key(item)}
                      data-active={active() === props.key(item) ? "" : undefined}
                      onMouseMove={() => setActive(props.key(item))}
                      onClick={() => props.onSelect?.(item)}
                    >
                      {props.children(item, () => active() === props.key(item))}
                    </div>
                  )}
                </For>
              </div>
            )}
          </For>
        </Show>
      </Show>
      {props.add}
    </div>
  )
}
