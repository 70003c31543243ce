// The project's file tree as listed by the agent server: folders listed when opened, kept current
// from watcher events and a poll of every listed folder, replies of an older project dropped.
import { batch } from "solid-js"
import { createStore, produce, reconcile } from "solid-js/store"
import type { FileNode } from "../../client/types"

export const POLL_MS = 2500

export interface DirEntry {
  expanded: boolean
  loaded: boolean
  loading: boolean
  error?: string
  children: string[]
}

export type TreeNode = Pick<FileNode, "name" | "path" | "type" | "ignored">

/** A path relative to the project: protocol, query and root stripped, "/" separators, no trailing "/". */
export function normalizePath(input: string, root: string): string {
  let path = input.replace(/^file:\/\//, "")
  const cut = path.search(/[?#]/)
  if (cut >= 0) path = path.slice(0, cut)
  path = path.replace(/\\/g, "/")
  const base = root.replace(/\\/g, "/").replace(/\/+$/, "")
  if (base) {
    if (path.startsWith(base + "/")) path = path.slice(base.length + 1)
    else if (path.startsWith(base)) path = path.slice(base.length)
  }
  if (path.startsWith("./")) path = path.slice(2)
  if (path.startsWith("/")) path = path.slice(1)
  return path
}

export const normalizeDir = (path: string, root: string) => normalizePath(path, root).replace(/\/+$/, "")

export const parentDir = (path: string) => {
  const at = path.lastIndexOf("/")
  return at < 0 ? "" : path.slice(0, at)
}

export interface WatcherEvent {
  file: string
  event: string
}

export interface TreeDeps {
  /** The project the tree belongs to; a reply for another project is dropped. */
  project: () => string
  list: (directory: string) => Promise<FileNode[]>
  onError?: (message: string) => void
}

export function createFileTree(deps: TreeDeps) {
  const [state, setState] = createStore<{ nodes: Record<string, TreeNode>; dirs: Record<string, DirEntry> }>({
    nodes: {},
    dirs: { "": { expanded: true, loaded: false, loading: false, children: [] } },
  })
  const inflight = new Map<string, Promise<void>>()
  const norm = (dir: string) => normalizeDir(dir, deps.project())

  function ensureDir(dir: string) {
    if (state.dirs[dir]) return
    setState("dirs", dir, { expanded: false, loaded: false, loading: false, children: [] })
  }

  function listDir(directory: string, force = false): Promise<void> {
    const dir = norm(directory)
    ensureDir(dir)
    if (!force && state.dirs[dir].loaded) return Promise.resolve()
    const project = deps.project()
    const key = `${project}\n${dir}`
    const held = inflight.get(key)
    if (held) return held
    // a failure the last listing already raised is not raised again on every poll
    const failed = state.dirs[dir].error
    setState("dirs", dir, { loading: true, error: undefined })
    const run = deps
      .list(dir)
      .then((entries) => {
        if (deps.project() !== project) return
        apply(dir, entries)
      })
      .catch((error: unknown) => {
        if (deps.project() !== project) return
        const message = error instanceof Error ? error.message : String((error as { data?: { message?: string } })?.data?.message ?? error)
        setState("dirs", dir, { loading: false, error: message })
        if (message !== failed) deps.onError?.(message)
      })
      .finally(() => inflight.delete(key))
    inflight.set(key, run)
    return run
  }

  function apply(dir: string, entries: FileNode[]) {
    const old = state.dirs[dir]?.children ?? []
    const next = entries.map((e) => normalizePath(e.path, deps.project()))
    const keep = new Set(next)
    batch(() => {
      setState(
        produce((draft) => {
          for (const child of old) {
            if (keep.has(child)) continue
            const gone = draft.nodes[child]
            delete draft.nodes[child]
            if (gone?.type === "directory" || draft.dirs[child]) {
              const prefix = child + "/"
              for (const path of Object.keys(draft.nodes)) if (path.startsWith(prefix)) delete draft.nodes[path]
              for (const path of Object.keys(draft.dirs)) if (path === child || path.startsWith(prefix)) delete draft.dirs[path]
            }
          }
          entries.forEach((entry, i) => {
            const path = next[i]
            const held = draft.nodes[path]
            const ignored = !!entry.ignored
            if (held && held.name === entry.name && held.type === entry.type && !!held.ignored === ignored) return
            draft.nodes[path] = { name: entry.name, path, type: entry.type, ignored }
          })
          const entry = draft.dirs[dir] ?? { expanded: false, loaded: false, loading: false, children: [] }
          entry.loaded = true
          entry.loading = false
          if (old.length !== next.length || old.some((p, i) => p !== next[i])) entry.children = next
          draft.dirs[dir] = entry
        }),
      )
    })
  }

  const expand = (directory: string) => {
    const dir = norm(directory)
    ensureDir(dir)
    setState("dirs", dir, "expanded", true)
    return listDir(dir)
  }
  const collapse = (directory: string) => {
    const dir = norm(directory)
    ensureDir(dir)
    setState("dirs", dir, "expanded", false)
  }

  /** Folders to refresh for a watcher event. */
  function onWatcher(input: WatcherEvent) {
    const path = normalizePath(input.file ?? "", deps.project()).replace(/\/+$/, "")
    if (!path || path === ".git" || path.startsWith(".git/")) return
    const refreshIfLoaded = (dir: string) => {
      if (state.dirs[dir]?.loaded) void listDir(dir, true)
    }
    if (input.event === "change") {
      if (state.dirs[path] && state.nodes[path]?.type !== "file") refreshIfLoaded(path)
      else refreshIfLoaded(parentDir(path))
    } else if (input.event === "add" || input.event === "unlink") refreshIfLoaded(parentDir(path))
  }

  /** Every listed folder again, as the poll does. */
  const refreshLoaded = () => Promise.all(Object.keys(state.dirs).filter((d) => state.dirs[d].loaded).map((d) => listDir(d, true)))

  function startPolling(interval = POLL_MS) {
    const timer = setInterval(() => void refreshLoaded(), interval)
    return () => clearInterval(timer)
  }

  /** A new project: nothing listed, the root open. */
  function reset() {
    inflight.clear()
    setState(reconcile({ nodes: {}, dirs: { "": { expanded: true, loaded: false, loading: false, children: [] } } }))
  }

  return {
    state,
    list: listDir,
    listDir,
    refresh: (dir: string) => listDir(dir, true),
    dirState: (dir: string): DirEntry | undefined => state.dirs[norm(dir)],
    children: (dir: string): TreeNode[] =>
      (state.dirs[norm(dir)]?.children ?? []).map((p) => state.nodes[p]).filter((n): n is TreeNode => !!n),
    node: (path: string): TreeNode | undefined => state.nodes[path],
    expand,
    collapse,
    toggle: (dir: string) => (state.dirs[norm(dir)]?.expanded ? collapse(dir) : expand(dir)),
    ensureDir: (dir: string) => ensureDir(norm(dir)),
    onWatcher,
    refreshLoaded,
    startPolling,
    reset,
  }
}

export type FileTreeStore = ReturnType<typeof createFileTree>

export type ChangeKind = "add" | "del" | "mix"

/** Change kind per path from a session's diffs; a folder takes its first changed descendant's kind, "mix" once two differ. */
export function changeKinds(diffs: readonly { file: string; additions?: number; deletions?: number }[]): Record<string, ChangeKind> {
  const kinds: Record<string, ChangeKind> = {}
  for (const diff of diffs) {
    const path = diff.file.replace(/\\/g, "/").replace(/\/+$/, "")
    if (!path) continue
    const a = (diff.additions ?? 0) > 0
    const d = (diff.deletions ?? 0) > 0
    const kind: ChangeKind = a && !d ? "add" : d && !a ? "del" : "mix"
    kinds[path] = kind
    const segments = path.split("/")
    for (let i = segments.length - 1; i > 0; i--) {
      const dir = segments.slice(0, i).join("/")
      const held = kinds[dir]
      kinds[dir] = held === undefined ? kind : held === kind ? held : "mix"
    }
  }
  return kinds
}

/** Paths of the folders above the given files, for a tree restricted to them. */
export function ancestorsOf(files: readonly string[]): Set<string> {
  const out = new Set<string>()
  for (const file of files) {
    const parts = file.split("/")
    for (let i = 1; i < parts.length; i++) out.add(parts.slice(0, i).join("/"))
  }
  return out
}

/** Text copied by the context menu: the selection's paths when the node is one of several selected. */
export function copiedPaths(node: string, selection: readonly string[], absolute: boolean, root: string): string {
  const paths = selection.length > 1 && selection.includes(node) ? selection : [node]
  return paths.map((p) => (absolute ? `${root}/${p}`.replace("//", "/") : p)).join("\n")
}
