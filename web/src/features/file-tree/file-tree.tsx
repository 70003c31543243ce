// The tree of the project's files: folders opened on demand, change marks, Meta-click
// multi-selection, a context menu that reveals and copies paths, and rows that drag into the prompt.
import { createEffect, createMemo, createSignal, For, onCleanup, Show, type Accessor, type Setter } from "solid-js"
import { Portal } from "solid-js/web"
import { isDesktop } from "../../bridge/ipc"
import { useLanguage } from "../../context/language"
import { usePlatform } from "../../context/platform"
import type { Platform } from "../../platform/platform"
import { FileIcon } from "../../ui/file-icon"
import { Icon } from "../../ui/icon"
import { ancestorsOf, copiedPaths, type ChangeKind, type FileTreeStore, type TreeNode } from "./tree-store"

const KIND_COLOR: Record<ChangeKind, string> = {
  add: "var(--icon-diff-add-base, #16a34a)",
  del: "var(--icon-diff-delete-base, #dc2626)",
  mix: "var(--icon-diff-modified-base, #d97706)",
}
const KIND_MARK: Record<ChangeKind, string> = { add: "A", del: "D", mix: "M" }
const KIND_LABEL: Record<ChangeKind, string> = { add: "Additions", del: "Deletions", mix: "Modifications" }

// Files keep the chevron's place empty, so a level's icons line up and each level sits 12 px in.
export const rowPadding = (level: number) => Math.max(0, 8 + level * 12 - 4)

export async function copyText(text: string) {
  try {
    await navigator.clipboard.writeText(text)
    return
  } catch {
    // a page without clipboard access copies through a hidden field
  }
  const field = document.createElement("textarea")
  field.value = text
  document.body.append(field)
  field.select()
  document.execCommand("copy")
  field.remove()
}

interface Shared {
  filter?: { files: Set<string>; dirs: Set<string> }
  marks: Set<string>
  kinds: Record<string, ChangeKind>
  selection: Accessor<string[]>
  setSelection: Setter<string[]>
  openMenu: (event: MouseEvent, node: TreeNode) => void
}

export interface FileTreeProps {
  tree: FileTreeStore
  /** Project directory, for absolute paths. */
  root: string
  path?: string
  level?: number
  allowed?: string[]
  modified?: string[]
  kinds?: Record<string, ChangeKind>
  active?: string
  draggable?: boolean
  tooltip?: boolean
  onFileClick?: (node: TreeNode) => void
  onSelectionChange?: (paths: string[]) => void
  class?: string
}

/** The reveal item of the context menu, labelled by system; nothing where files cannot be revealed. */
export function revealAction(platform: Pick<Platform, "os" | "revealInDir"> | undefined, desktop: boolean) {
  if (!platform || !desktop) return undefined
  const key = platform.os === "macos" ? "common.revealInFinder" : platform.os === "windows" ? "common.revealInExplorer" : "common.revealInFileManager"
  return { key, reveal: (absolute: string) => void platform.revealInDir(absolute) }
}

function optionalPlatform(): Platform | undefined {
  try {
    return usePlatform()
  } catch {
    return undefined
  }
}

export function FileTree(props: FileTreeProps) {
  const language = useLanguage()
  const t = (key: string) => language.t(key) ?? key
  const reveal = revealAction(optionalPlatform(), isDesktop())
  const [selection, setSelection] = createSignal<string[]>([])
  const [menu, setMenu] = createSignal<{ x: number; y: number; node: TreeNode }>()
  createEffect(() => props.onSelectionChange?.(selection()))

  const filter = createMemo(() => (props.allowed ? { files: new Set(props.allowed), dirs: ancestorsOf(props.allowed) } : undefined))
  // a tree restricted to some files opens every folder above them
  createEffect(() => {
    const f = filter()
    if (!f) return
    for (const dir of [...f.dirs].sort()) void props.tree.expand(dir)
  })
  createEffect(() => void props.tree.list(props.path ?? ""))

  const shared: Shared = {
    get filter() {
      return filter()
    },
    get marks() {
      return new Set([...(props.modified ?? []), ...Object.keys(props.kinds ?? {})])
    },
    get kinds() {
      return props.kinds ?? {}
    },
    selection,
    setSelection,
    openMenu: (event, node) => {
      event.preventDefault()
      setMenu({ x: event.clientX, y: event.clientY, node })
    },
  }

  const closeMenu = () => setMenu(undefined)
  const onDocDown = (e: MouseEvent) => {
    if (!(e.target as Element | null)?.closest?.('[data-component="file-tree-menu"]')) closeMenu()
  }
  document.addEventListener("mousedown", onDocDown)
  onCleanup(() => document.removeEventListener("mousedown", onDocDown))

  const copy = (absolute: boolean) => {
    const m = menu()
    if (!m) return
    void copyText(copiedPaths(m.node.path, selection(), absolute, props.root))
    closeMenu()
  }

  return (
    <div data-component="file-tree" class={`group/tree text-12-regular ${props.class ?? ""}`}>
      <Level {...props} level={props.level ?? 0} path={props.path ?? ""} shared={shared} />
      <Show when={menu()}>
        {(m) => (
          <Portal>
            <div
              data-component="file-tree-menu"
              role="menu"
              class="fixed z-50 min-w-48 rounded border border-[var(--border-base)] bg-[var(--surface-raised-base,white)] py-1 shadow"
              style={{ left: `${m().x}px`, top: `${m().y}px` }}
            >
              <Show when={reveal}>
                {(r) => (
                  <button
                    type="button"
                    role="menuitem"
                    data-action="reveal"
                    class="block w-full px-3 py-1 text-left hover:bg-[var(--surface-base-hover)]"
                    onClick={() => {
                      r().reveal(copiedPaths(m().node.path, [], true, props.root))
                      closeMenu()
                    }}
                  >
                    {t(r().key)}
                  </button>
                )}
              </Show>
              <button type="button" role="menuitem" data-action="copy-absolute" class="block w-full px-3 py-1 text-left hover:bg-[var(--surface-base-hover)]" onClick={() => copy(true)}>
                {t("common.copyAbsolutePath")}
              </button>
              <button type="button" role="menuitem" data-action="copy-relative" class="block w-full px-3 py-1 text-left hover:bg-[var(--surface-base-hover)]" onClick={() => copy(false)}>
                {t("common.copyRelativePath")}
              </button>
            </div>
          </Portal>
        )}
      </Show>
    </div>
  )
}

function Level(props: FileTreeProps & { level: number; path: string; shared: Shared }) {
  const shown = createMemo(() => {
    const all = props.tree.children(props.path)
    const f = props.shared.filter
    if (!f) return all
    return all.filter((n) => (n.type === "directory" ? f.dirs.has(n.path) : f.files.has(n.path)))
  })
  return <For each={shown()}>{(node) => <Row {...props} node={node} />}</For>
}

function Row(props: FileTreeProps & { level: number; shared: Shared; node: TreeNode }) {
  const dir = () => props.node.type === "directory"
  const expanded = () => !!props.tree.dirState(props.node.path)?.expanded
  const kind = () => {
    const k = props.shared.kinds[props.node.path]
    return k && props.shared.marks.has(props.node.path) && !props.node.ignored ? k : undefined
  }
  const selected = () => props.shared.selection().includes(props.node.path)
  const tooltip = () => {
    if (props.tooltip === false) return undefined
    const parts = [props.node.path]
    const k = kind()
    if (k) parts.push(KIND_LABEL[k])
    if (dir() && props.node.ignored) parts.push("Ignored")
    return parts.join(" • ")
  }
  const onDragStart = (e: DragEvent) => {
    if (props.draggable === false || !e.dataTransfer) return
    e.dataTransfer.setData("text/plain", `file:${props.node.path}`)
    e.dataTransfer.setData("text/uri-list", `file://${props.node.path}`)
    e.dataTransfer.effectAllowed = "copy"
  }
  const onClick = (e: MouseEvent) => {
    if (dir()) {
      void props.tree.toggle(props.node.path)
      return
    }
    if (e.metaKey) {
      const path = props.node.path
      props.shared.setSelection((s) => (s.includes(path) ? s.filter((p) => p !== path) : [...s, path]))
      return
    }
    props.onFileClick?.(props.node)
  }
  return (
    <>
      <button
        type="button"
        data-slot="file-tree-row"
        data-path={props.node.path}
        data-type={props.node.type}
        data-kind={kind()}
        data-active={props.active === props.node.path ? "" : undefined}
        data-selected={selected() ? "" : undefined}
        aria-expanded={dir() ? expanded() : undefined}
        title={tooltip()}
        draggable={props.draggable !== false}
        class="flex h-6 w-full items-center gap-1 truncate pr-2 text-left hover:bg-[var(--surface-base-hover)]"
        classList={{
          "bg-[var(--surface-base-active,#e5e7eb)]": props.active === props.node.path,
          "bg-[var(--surface-raised-base-hover,#eef2ff)]": selected(),
          "text-[var(--text-weaker,#9ca3af)]": !!props.node.ignored,
        }}
        style={{ "padding-left": `${rowPadding(props.level)}px`, color: kind() ? KIND_COLOR[kind()!] : undefined }}
        onClick={onClick}
        onContextMenu={(e) => props.shared.openMenu(e, props.node)}
        onDragStart={onDragStart}
      >
        <Show when={dir()} fallback={<span data-slot="file-tree-chevron-space" class="inline-block size-4 shrink-0" />}>
          <Icon name={expanded() ? "chevron-down" : "chevron-right"} size="small" />
        </Show>
        <FileIcon node={props.node as never} expanded={expanded()} class="size-4 shrink-0" />
        <span data-slot="file-tree-name" class="truncate">{props.node.name}</span>
        <Show when={kind()}>
          {(k) => (
            <Show
              when={!dir()}
              fallback={<span data-slot="file-tree-dot" class="ml-auto size-1.5 rounded-full" style={{ background: KIND_COLOR[k()] }} />}
            >
              <span data-slot="file-tree-mark" class="ml-auto text-11-medium" style={{ color: KIND_COLOR[k()] }}>
                {KIND_MARK[k()]}
              </span>
            </Show>
          )}
        </Show>
      </button>
      <Show when={dir() && expanded()}>
        <Level {...props} path={props.node.path} level={props.level + 1} />
      </Show>
    </>
  )
}
