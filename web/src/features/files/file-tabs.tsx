// The file tabs of the session page: the tab list of the route's view key in the layout store,
// kept canonical, opened from the file tree behind the large-file guard, and the tab bar with
// drag to reorder, middle-click close and the sticky "+" button.
import { createEffect, createSignal, For, on, onCleanup, onMount, Show, type JSX } from "solid-js"
import { stat } from "../../bridge/fs"
import { isDesktop } from "../../bridge/ipc"
import { FileIcon } from "../../ui/file-icon"
import { formatKeybind } from "../../ui/keybind"
import { createSortable, SortableList, transformStyle } from "../../ui/sortable-list"
import { showToast, dismissToast } from "../../ui/toast"
import { onWheelOver } from "../../ui/wheel"
import type { FileContext } from "./file-context"
import { fileName } from "./paths"
import { CONTEXT_TAB, displayedTab, isFileTab, largeFileSize, largeFileTexts, normalizeTabs } from "./tabs"

export interface TabList {
  active: () => string | undefined
  all: () => string[]
  setActive: (tab: string | undefined) => void
  setAll: (all: string[]) => void
  open: (tab: string) => void
  close: (tab: string) => void
  move: (tab: string, index: number) => void
}

export interface FileTabsDeps {
  tabs: () => TabList
  file: FileContext
  directory: () => string
  /** Size in bytes from the file-system plugin; absent or failing skips the guard. */
  sizeOf?: (absolute: string) => Promise<number | undefined>
  treeTab?: () => "changes" | "all"
  setTreeTab?: (tab: "changes" | "all") => void
  t: (key: string) => string
}

/**
 * Every way of opening a file from the project passes here: a file over 10 MiB asks first through
 * a persistent toast; a size that cannot be read opens at once.
 */
export async function openBehindSizeGuard(
  directory: string,
  canonical: string,
  sizeOf: ((absolute: string) => Promise<number | undefined>) | undefined,
  open: () => void,
) {
  let size: number | undefined
  try {
    size = await sizeOf?.(directory ? `${directory}/${canonical}` : canonical)
  } catch {
    size = undefined
  }
  const large = largeFileSize(size)
  if (!large) return open()
  const texts = largeFileTexts(large)
  const id = showToast({
    title: texts.title,
    description: texts.description,
    persistent: true,
    actions: [
      {
        label: texts.open,
        onClick: () => {
          dismissToast(id)
          open()
        },
      },
      { label: texts.cancel, onClick: "dismiss" },
    ],
  })
}

/** The file-system plugin's size of a file; nothing outside the desktop shell. */
export const desktopFileSize = async (absolute: string) => (isDesktop() ? (await stat(absolute)).size : undefined)

export function createFileTabs(deps: FileTabsDeps) {
  const tabs = () => deps.tabs()
  const normalize = (path: string) => deps.file.normalize(path)

  // The stored list stays canonical.
  createEffect(() => {
    const all = tabs().all()
    if (all.length === 0) return
    const next = normalizeTabs(all, normalize)
    if (next.length === all.length && next.every((t, i) => t === all[i])) return
    const active = tabs().active()
    tabs().setAll(next)
    if (isFileTab(active)) tabs().setActive(deps.file.tab(active))
  })

  const displayed = () => displayedTab(tabs().all(), tabs().active(), normalize)

  // The shown tab is loaded, becomes the active one when none is, and shows the files tree tab.
  createEffect(
    on(displayed, (tab) => {
      if (tab === "empty") return
      if (tabs().active() === undefined && deps.file.ready()) tabs().setActive(tab)
      if (isFileTab(tab)) {
        void deps.file.load(deps.file.pathFromTab(tab)!)
        if (deps.treeTab?.() === "changes") deps.setTreeTab?.("all")
      }
    }),
  )

  function openTab(id: string) {
    const tab = isFileTab(id) ? deps.file.tab(id) : id
    tabs().open(tab)
    const path = deps.file.pathFromTab(tab)
    if (path !== undefined) void deps.file.load(path)
  }

  const handleFileClick = (path: string) =>
    openBehindSizeGuard(deps.directory(), deps.file.normalize(path), deps.sizeOf, () => openTab(deps.file.tab(path)))

  // A file no tab of this session shows any more gives back its contents.
  function close(tab: string) {
    tabs().close(tab)
    const path = deps.file.pathFromTab(tab)
    if (path !== undefined && !tabs().all().some((t) => deps.file.pathFromTab(t) === path)) deps.file.release(path)
  }

  return { openTab, handleFileClick, displayed, close, tabs }
}

export type FileTabs = ReturnType<typeof createFileTabs>

// ---- tab bar ----

function FileVisual(props: { path: string; active: boolean }) {
  return (
    <span data-slot="file-visual" class="flex min-w-0 items-center gap-1.5" style={{ filter: props.active ? undefined : "grayscale(1)" }}>
      <FileIcon path={props.path} class="size-4 shrink-0" />
      <span class="truncate">{fileName(props.path)}</span>
    </span>
  )
}

function CloseButton(props: { label: string; onClose: () => void }) {
  return (
    <button
      type="button"
      data-slot="tab-close"
      aria-label={props.label}
      title={props.label}
      class="rounded px-1 opacity-60 hover:opacity-100"
      onPointerDown={(e) => e.stopPropagation()}
      onClick={(e) => {
        e.stopPropagation()
        props.onClose()
      }}
    >
      ×
    </button>
  )
}

function SortableTab(props: { tab: string; path: string; active: boolean; t: (k: string) => string; onSelect: () => void; onClose: () => void }) {
  const sortable = createSortable(props.tab)
  return (
    <div
      ref={sortable.ref}
      role="tab"
      data-slot="file-tab"
      data-tab={props.tab}
      aria-selected={props.active}
      data-active={props.active ? "" : undefined}
      class="flex h-9 shrink-0 cursor-default items-center gap-1 border-r border-border-weak-base px-3 text-13-regular"
      classList={{ "bg-background-base": props.active }}
      style={{ ...transformStyle(sortable.transform), opacity: sortable.isActiveDraggable ? 0 : 1 }}
      onMouseDown={(e) => e.button === 1 && e.preventDefault()}
      onAuxClick={(e) => e.button === 1 && props.onClose()}
      onClick={props.onSelect}
      {...sortable.dragActivators}
    >
      <FileVisual path={props.path} active={props.active} />
      <CloseButton label={props.t("common.closeTab")} onClose={props.onClose} />
    </div>
  )
}

/** A tab dragged over another takes its place in the list. */
export function moveTab(tabs: TabList, moved: string, over: string) {
  const all = tabs.all()
  const to = all.indexOf(over)
  if (all.includes(moved) && to !== -1) tabs.move(moved, to)
}

export function TabBar(props: {
  tabs: FileTabs
  file: FileContext
  t: (key: string) => string
  onAdd?: () => void
  addKeybind?: string
  context?: JSX.Element
}) {
  const all = () => props.tabs.tabs().all()
  const fileTabs = () => all().filter(isFileTab)
  const shown = () => props.tabs.displayed()
  let list: HTMLDivElement | undefined
  const [overflowing, setOverflowing] = createSignal(false)

  // an up-and-down wheel over the tabs moves them sideways (nothing around them scrolls up and down)
  const onWheel = (e: WheelEvent) => {
    if (!list || Math.abs(e.deltaY) <= Math.abs(e.deltaX)) return
    list.scrollLeft += e.deltaY > 0 ? 50 : -50
  }
  let lastWidth = 0
  let hadContext = false
  onMount(() => {
    if (list) onCleanup(onWheelOver(list, onWheel))
    if (!list || typeof ResizeObserver === "undefined") return
    const observer = new ResizeObserver(() => {
      if (!list) return
      const width = list.scrollWidth
      const hasContext = all().includes(CONTEXT_TAB)
      setOverflowing(list.scrollWidth > list.clientWidth)
      if (width > lastWidth) {
        if (hasContext && !hadContext) list.scrollTo({ left: 0, behavior: "smooth" })
        else if (list.scrollWidth > list.clientWidth) list.scrollTo({ left: list.scrollWidth, behavior: "smooth" })
      }
      lastWidth = width
      hadContext = hasContext
    })
    for (const child of [list, ...Array.from(list.children)]) observer.observe(child)
    const mutation = new MutationObserver(() => list && Array.from(list.children).forEach((c) => observer.observe(c)))
    mutation.observe(list, { childList: true })
    onCleanup(() => (observer.disconnect(), mutation.disconnect()))
  })

  return (
    <div data-component="file-tab-bar" role="tablist" class="flex min-w-0 items-stretch border-b border-border-weak-base">
      <div ref={list} data-slot="tab-list" class="flex min-w-0 flex-1 overflow-x-auto" style={{ "scrollbar-width": "none" }}>
        <Show when={all().includes(CONTEXT_TAB)}>
          <div
            role="tab"
            data-slot="context-tab"
            data-tab={CONTEXT_TAB}
            aria-selected={shown() === CONTEXT_TAB}
            data-active={shown() === CONTEXT_TAB ? "" : undefined}
            class="flex h-9 shrink-0 items-center gap-1 border-r border-border-weak-base px-3 text-13-regular"
            onClick={() => props.tabs.tabs().setActive(CONTEXT_TAB)}
            onAuxClick={(e) => e.button === 1 && props.tabs.close(CONTEXT_TAB)}
          >
            {props.context ?? "Context"}
            <CloseButton label={props.t("common.closeTab")} onClose={() => props.tabs.close(CONTEXT_TAB)} />
          </div>
        </Show>
        <SortableList
          ids={fileTabs()}
          axis="x"
          onMove={(moved, over) => moveTab(props.tabs.tabs(), moved, over)}
          overlay={(tab) => (
            <div data-slot="tab-drag-overlay" class="flex h-9 items-center px-3 text-13-regular">
              <FileVisual path={props.file.pathFromTab(tab) ?? tab} active />
            </div>
          )}
        >
          <For each={fileTabs()}>
            {(tab) => (
              <SortableTab
                tab={tab}
                path={props.file.pathFromTab(tab) ?? tab}
                active={shown() === tab}
                t={props.t}
                onSelect={() => props.tabs.tabs().setActive(tab)}
                onClose={() => props.tabs.close(tab)}
              />
            )}
          </For>
        </SortableList>
      </div>
      <button
        type="button"
        data-slot="tab-add"
        title={`${props.t("command.file.open")}${props.addKeybind ? ` (${formatKeybind(props.addKeybind)})` : ""}`}
        aria-label={props.t("command.file.open")}
        class="sticky right-0 px-3"
        classList={{ "border-l border-border-weak-base": overflowing() }}
        onClick={() => props.onAdd?.()}
      >
        +
      </button>
    </div>
  )
}
