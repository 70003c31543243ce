// The panel at the bottom of the session page: a tab per terminal, a "+" button, and under
// them one live view per terminal, only the active one shown.
import { createSignal, For, onCleanup, Show, type JSX } from "solid-js"
import { IconButton } from "../../ui/button"
import { TooltipKeybind } from "../../ui/controls"
import { ResizeHandle } from "../../ui/layout"
import { buildTerminalLabel, type TerminalRecord } from "./terminal-state"

type T = (key: string, params?: Record<string, string | number>) => string

/** Focuses a terminal's input area, or its view with a synthetic pointer press when it has none yet. */
export function focusTerminal(id: string) {
  ;(document.activeElement as HTMLElement | null)?.blur?.()
  const wrapper = document.getElementById(`terminal-wrapper-${id}`)
  const input = wrapper?.querySelector<HTMLElement>("textarea")
  if (input) return input.focus()
  const view = wrapper?.querySelector<HTMLElement>('[data-component="terminal"]')
  if (!view) return
  view.focus()
  view.dispatchEvent(new PointerEvent("pointerdown", { bubbles: true, cancelable: true }))
}

/** Drag handlers for the tab row: a hovered tab takes the dragged one's place. */
export function createTerminalDragHandlers(options: {
  ids: () => string[]
  move: (id: string, index: number) => void
  active: () => string | undefined
}) {
  const [dragging, setDragging] = createSignal<string>()
  return {
    dragging,
    start: (id: string) => setDragging(id),
    over: (id: string) => {
      const from = dragging()
      if (!from || from === id) return
      const ids = options.ids()
      const a = ids.indexOf(from)
      const b = ids.indexOf(id)
      if (a !== -1 && b !== -1 && a !== b) options.move(from, b)
    },
    end: () => {
      setDragging(undefined)
      setTimeout(() => {
        const id = options.active()
        if (id) focusTerminal(id)
      }, 0)
    },
  }
}

export function SortableTerminalTab(props: {
  record: TerminalRecord
  active: boolean
  dragged: boolean
  t: T
  onOpen: () => void
  onClose: () => void
  onRename: (title: string) => void
  onDragStart: () => void
  onDragOver: () => void
  onDragEnd: () => void
}) {
  const [editing, setEditing] = createSignal(false)
  const [menu, setMenu] = createSignal<{ x: number; y: number }>()
  let input: HTMLInputElement | undefined
  let saveFrom = 0

  const startRename = () => {
    setMenu(undefined)
    setEditing(true)
    saveFrom = Date.now() + 110
    setTimeout(() => {
      input?.focus()
      input?.select()
    }, 10)
  }
  const finish = (save: boolean) => {
    if (!editing()) return
    const value = input?.value.trim() ?? ""
    setEditing(false)
    if (save && value && value !== props.record.title) props.onRename(value)
  }
  const closeMenu = (event: MouseEvent) => {
    if (!(event.target as Element | null)?.closest?.('[data-slot="terminal-tab-menu"]')) setMenu(undefined)
  }
  document.addEventListener("mousedown", closeMenu)
  onCleanup(() => document.removeEventListener("mousedown", closeMenu))

  return (
    <div
      role="tab"
      data-slot="terminal-tab"
      data-id={props.record.id}
      aria-selected={props.active}
      data-active={props.active ? "" : undefined}
      draggable={!editing()}
      style={{ opacity: props.dragged ? 0 : 1 }}
      onMouseDown={(e) => e.preventDefault()}
      onClick={() => {
        props.onOpen()
        focusTerminal(props.record.id)
      }}
      onContextMenu={(e) => {
        e.preventDefault()
        setMenu({ x: e.clientX, y: e.clientY })
      }}
      onDragStart={(e) => {
        e.dataTransfer?.setData("text/plain", props.record.id)
        props.onDragStart()
      }}
      onDragOver={(e) => {
        e.preventDefault()
        props.onDragOver()
      }}
      onDragEnd={() => props.onDragEnd()}
    >
      <span data-slot="terminal-tab-label" onDblClick={startRename}>
        {buildTerminalLabel(props.record, props.t)}
      </span>
      <IconButton
        icon="close"
        variant="ghost"
        data-slot="terminal-tab-close"
        aria-label={props.t("terminal.close")}
        onClick={(e: MouseEvent) => {
          e.stopPropagation()
          props.onClose()
        }}
      />
      <Show when={editing()}>
        <input
          ref={input}
          id={`terminal-title-input-${props.record.id}`}
          data-slot="terminal-tab-rename"
          value={props.record.title}
          onClick={(e) => e.stopPropagation()}
          onMouseDown={(e) => e.stopPropagation()}
          onKeyDown={(e) => {
            e.stopPropagation()
            if (e.key === "Enter") finish(true)
            else if (e.key === "Escape") finish(false)
          }}
          onBlur={() => {
            if (Date.now() >= saveFrom) finish(true)
          }}
        />
      </Show>
      <Show when={menu()}>
        {(at) => (
          <div
            data-slot="terminal-tab-menu"
            role="menu"
            style={{ position: "fixed", left: `${at().x}px`, top: `${at().y}px` }}
            onClick={(e) => e.stopPropagation()}
          >
            <button type="button" role="menuitem" onClick={startRename}>
              {props.t("common.rename")}
            </button>
            <button
              type="button"
              role="menuitem"
              onClick={() => {
                setMenu(undefined)
                props.onClose()
              }}
            >
              {props.t("common.close")}
            </button>
          </div>
        )}
      </Show>
    </div>
  )
}

export interface TerminalPanelProps {
  height: number
  onResize: (height: number) => void
  onCollapse: () => void
  ready: boolean
  active?: string
  records: TerminalRecord[]
  onTabOpen: (id: string) => void
  onNew: () => void
  onUpdate: (fields: Partial<TerminalRecord> & { id: string }) => void
  onMove: (id: string, index: number) => void
  onTabClose: (id: string) => void
  handoffLabels?: string[]
  newKeybind: string
  t: T
  view: (record: TerminalRecord) => JSX.Element
}

export function TerminalPanel(props: TerminalPanelProps) {
  const drag = createTerminalDragHandlers({
    ids: () => props.records.map((r) => r.id),
    move: props.onMove,
    active: () => props.active,
  })
  const maxHeight = () => Math.round((typeof window === "undefined" ? 800 : window.innerHeight) * 0.6)
  return (
    <section
      id="terminal-panel"
      role="region"
      aria-label={props.t("terminal.title")}
      data-component="terminal-panel"
      class="relative flex shrink-0 flex-col border-t border-border-weak-base"
      style={{ height: `${props.height}px` }}
    >
      <ResizeHandle
        direction="vertical"
        edge="start"
        size={props.height}
        min={100}
        max={maxHeight()}
        collapseThreshold={50}
        onResize={props.onResize}
        onCollapse={props.onCollapse}
        class="absolute inset-x-0 top-0 h-1 cursor-row-resize"
      />
      <Show
        when={props.ready}
        fallback={
          <div data-slot="terminal-loading" class="flex flex-col gap-1 p-2 text-12-regular">
            <div role="tablist" class="flex gap-2">
              <For each={props.handoffLabels ?? []}>{(label) => <span data-slot="terminal-tab">{label}</span>}</For>
            </div>
            <span>
              {props.t("common.loading")}
              {props.t("common.loading.ellipsis")}
            </span>
            <span>{props.t("terminal.loading")}</span>
          </div>
        }
      >
        <div role="tablist" data-slot="terminal-tabs" class="flex items-center gap-1 px-2">
          <For each={props.records}>
            {(record) => (
              <SortableTerminalTab
                record={record}
                active={record.id === props.active}
                dragged={drag.dragging() === record.id}
                t={props.t}
                onOpen={() => props.onTabOpen(record.id)}
                onClose={() => props.onTabClose(record.id)}
                onRename={(title) => props.onUpdate({ id: record.id, title })}
                onDragStart={() => drag.start(record.id)}
                onDragOver={() => drag.over(record.id)}
                onDragEnd={drag.end}
              />
            )}
          </For>
          <TooltipKeybind title={props.t("command.terminal.new")} keybind={props.newKeybind}>
            <IconButton icon="plus" variant="ghost" data-action="terminal-new" aria-label={props.t("command.terminal.new")} onClick={props.onNew} />
          </TooltipKeybind>
          <Show when={drag.dragging()}>
            {(id) => (
              <span data-slot="terminal-drag-overlay" class="pointer-events-none">
                {(() => {
                  const r = props.records.find((x) => x.id === id())
                  return r ? buildTerminalLabel(r, props.t) : ""
                })()}
              </span>
            )}
          </Show>
        </div>
        <div data-slot="terminal-views" class="relative min-h-0 flex-1">
          <For each={props.records}>
            {(record) => (
              <div id={`terminal-wrapper-${record.id}`} data-slot="terminal-wrapper" class="absolute inset-0" style={{ display: record.id === props.active ? "block" : "none" }}>
                {props.view(record)}
              </div>
            )}
          </For>
        </div>
      </Show>
    </section>
  )
}
