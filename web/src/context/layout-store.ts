// Layout preferences, per-session view state and the sidebar's project list.
import { batch } from "solid-js"
import { createStore, produce, reconcile } from "solid-js/store"
import { decode64 } from "./routes-directory"
import type { AgentryClient } from "../client/sdk"
import type { GlobalSyncStore } from "./global-sync-store"
import {
  closeTab,
  defaultLayout,
  enrich,
  keysToPrune,
  LAYOUT_FORMER_KEY,
  LAYOUT_KEY,
  migrateLayout,
  moveTab,
  openTab,
  pickAvailableColor,
  rootFor,
  viewStateKeys,
  type FileTreeLayout,
  type LayoutRecord,
  type LocalProject,
  type ScrollPosition,
  type Tabs,
} from "./layout-state"
import type { PersistTargets } from "./record-store"
import type { ServerStore } from "./server-store"

export const SCROLL_DEBOUNCE_MS = 250

export interface LayoutDeps {
  persist: PersistTargets
  server: Pick<ServerStore, "projects">
  globalSync: Pick<GlobalSyncStore, "child" | "data" | "project">
  /** Server-wide client, used to save a project's chosen colour. */
  client: Pick<AgentryClient, "project">
  random?: () => number
  now?: () => number
  log?: (message: string, error?: unknown) => void
}

export function createLayoutStore(deps: LayoutDeps) {
  const now = deps.now ?? (() => Date.now())
  const log = deps.log ?? ((message: string, error?: unknown) => console.error(message, error))
  const [layout, setLayout] = createStore<LayoutRecord>(defaultLayout())
  const [state, setState] = createStore({ ready: false, firstRun: false, colors: {} as Record<string, string> })
  const save = () => deps.persist.global.set(LAYOUT_KEY, layout)
  const update = (fn: (draft: LayoutRecord) => void) => {
    setLayout(produce(fn))
    save()
  }

  // ---- view keys: touch times, the active key and pruning ----
  const touched = new Map<string, number>()
  let activeKey: string | undefined
  const touch = (key: string) => {
    activeKey = key
    touched.set(key, now())
  }

  function prune() {
    const keys = [...Object.keys(layout.sessionView), ...Object.keys(layout.sessionTabs)]
    const drop = keysToPrune(keys, touched, activeKey)
    if (drop.length === 0) return
    update((draft) => {
      for (const key of drop) {
        delete draft.sessionView[key]
        delete draft.sessionTabs[key]
      }
    })
    for (const key of drop) {
      scrollCache.delete(key)
      touched.delete(key)
      const names = viewStateKeys(key)
      const directory = decode64(names.directoryPart)
      try {
        if (directory !== undefined) {
          const store = deps.persist.workspace(directory)
          for (const name of names.current) store.remove?.(name)
        }
        for (const name of names.former) deps.persist.legacy?.remove?.(name)
      } catch (error) {
        log("Failed to remove view state", error)
      }
    }
  }

  // ---- scroll persistence ----
  const scrollCache = new Map<string, Record<string, ScrollPosition>>()
  const dirty = new Set<string>()
  const timers = new Map<string, ReturnType<typeof setTimeout>>()

  function scrollsOf(key: string): Record<string, ScrollPosition> {
    let cache = scrollCache.get(key)
    if (!cache) scrollCache.set(key, (cache = { ...(layout.sessionView[key]?.scroll ?? {}) }))
    return cache
  }

  function flushScroll(key: string) {
    const timer = timers.get(key)
    if (timer !== undefined) clearTimeout(timer)
    timers.delete(key)
    if (!dirty.delete(key)) return
    const cache = scrollCache.get(key)
    if (!cache) return
    update((draft) => {
      const view = (draft.sessionView[key] ??= {})
      view.scroll = { ...view.scroll, ...cache }
    })
    prune()
  }

  function flushAllScroll() {
    for (const key of [...dirty]) flushScroll(key)
  }

  function setScroll(key: string, tab: string, position: ScrollPosition) {
    const cache = scrollsOf(key)
    const held = cache[tab]
    if (held && held.x === position.x && held.y === position.y) return
    cache[tab] = { x: position.x, y: position.y }
    dirty.add(key)
    const timer = timers.get(key)
    if (timer !== undefined) clearTimeout(timer)
    timers.set(
      key,
      setTimeout(() => flushScroll(key), SCROLL_DEBOUNCE_MS),
    )
  }

  // ---- loading ----
  const loaded = Promise.resolve()
    .then(() => deps.persist.global.get(LAYOUT_KEY, LAYOUT_FORMER_KEY))
    .catch((error) => log("Failed to load layout", error))
    .then((stored) => {
      batch(() => {
        setLayout(reconcile(migrateLayout(stored)))
        setState({ ready: true, firstRun: stored === undefined || stored === null })
      })
      prune()
    })

  // ---- projects ----
  const childOf = (directory: string) => deps.globalSync.child(directory, { bootstrap: false })[0]

  function list(): LocalProject[] {
    const projects = deps.globalSync.data.project
    return deps.server.projects.list().map((entry) => {
      const project = enrich(entry, childOf(entry.worktree), projects)
      const color = project.icon?.color ?? state.colors[project.worktree]
      return { ...project, icon: { ...project.icon, color } }
    })
  }

  /** Workspaces open on their own are folded onto their project. */
  function foldRoots() {
    const projects = deps.globalSync.data.project
    for (const entry of [...deps.server.projects.list()]) {
      const root = rootFor(entry.worktree, projects)
      if (root === entry.worktree) continue
      deps.server.projects.close(entry.worktree)
      if (!deps.server.projects.list().some((p) => p.worktree === root)) deps.server.projects.open(root)
      if (entry.expanded) deps.server.projects.expand(root)
    }
  }

  const pendingColor = new Set<string>()
  const sentColor = new Set<string>()

  /** Gives every listed project a colour and saves chosen colours once. */
  function assignColors() {
    const enriched = deps.server.projects.list().map((entry) =>
      enrich(entry, childOf(entry.worktree), deps.globalSync.data.project),
    )
    for (const project of enriched) if (project.icon?.color) pendingColor.delete(project.worktree)
    const used = () => [
      ...enriched.map((p) => p.icon?.color).filter((c): c is string => !!c),
      ...Object.values(state.colors),
    ]
    for (const project of enriched) {
      if (project.icon?.color || state.colors[project.worktree]) continue
      setState("colors", project.worktree, pickAvailableColor(used(), deps.random))
    }
    for (const project of enriched) {
      const color = state.colors[project.worktree]
      if (!project.id || !color || project.icon?.color || pendingColor.has(project.worktree)) continue
      if (sentColor.has(`${project.worktree}\n${color}`)) continue
      pendingColor.add(project.worktree)
      sentColor.add(`${project.worktree}\n${color}`)
      if (project.id === "global") {
        deps.globalSync.project.meta(project.worktree, { icon: { color } })
        continue
      }
      deps.client.project
        .update({ projectID: project.id, directory: project.worktree, icon: { color } })
        .catch((error) => {
          log("Failed to save project colour", error)
          pendingColor.delete(project.worktree)
          sentColor.delete(`${project.worktree}\n${color}`)
        })
    }
  }

  /** Copies each listed server project's icon override into the directory's local icon. */
  function mirrorIcons() {
    const projects = deps.globalSync.data.project
    for (const entry of deps.server.projects.list()) {
      const child = childOf(entry.worktree)
      const project = enrich(entry, child, projects)
      if (!project.id || project.id === "global") continue
      const server =
        (child.project ? projects.find((p) => p.id === child.project) : undefined) ??
        projects.find((p) => p.worktree === entry.worktree)
      deps.globalSync.project.icon(entry.worktree, server?.icon?.override)
    }
  }

  const projects = {
    list,
    open(directory: string) {
      const root = rootFor(directory, deps.globalSync.data.project)
      if (deps.server.projects.list().some((p) => p.worktree === root)) return
      void deps.globalSync.project.loadSessions(root)
      deps.server.projects.open(root)
    },
    close: (directory: string) => deps.server.projects.close(directory),
    expand: (directory: string) => deps.server.projects.expand(directory),
    collapse: (directory: string) => deps.server.projects.collapse(directory),
    move: (directory: string, index: number) => deps.server.projects.move(directory, index),
  }

  // ---- file tree ----
  function setFileTree(patch: Partial<FileTreeLayout>, whole: FileTreeLayout) {
    update((draft) => {
      draft.fileTree = draft.fileTree ? { ...draft.fileTree, ...patch } : whole
    })
  }
  const W = 344
  const fileTree = {
    opened: () => layout.fileTree?.opened ?? true,
    previewOpened: () => layout.fileTree?.previewOpened ?? true,
    width: () => layout.fileTree?.width ?? W,
    tab: () => layout.fileTree?.tab ?? "all",
    setTab: (tab: FileTreeLayout["tab"]) => setFileTree({ tab }, { opened: true, previewOpened: true, width: W, tab }),
    open: () => setFileTree({ opened: true }, { opened: true, previewOpened: true, width: W, tab: "changes" }),
    close: () => setFileTree({ opened: false }, { opened: false, previewOpened: true, width: W, tab: "changes" }),
    toggle: () =>
      setFileTree({ opened: !(layout.fileTree?.opened ?? true) }, { opened: true, previewOpened: true, width: W, tab: "changes" }),
    openPreview: () => setFileTree({ previewOpened: true }, { opened: true, previewOpened: true, width: W, tab: "all" }),
    closePreview: () => setFileTree({ previewOpened: false }, { opened: true, previewOpened: false, width: W, tab: "all" }),
    resize: (width: number) => setFileTree({ width }, { opened: true, previewOpened: true, width, tab: "changes" }),
  }

  // ---- terminal (shared by every view) ----
  const terminalRecord = () => layout.terminal ?? { height: 280, opened: false }
  const setTerminal = (patch: Partial<{ height: number; opened: boolean }>) =>
    update((draft) => {
      draft.terminal = { ...(draft.terminal ?? { height: 280, opened: false }), ...patch }
    })

  function view(key: string) {
    if (activeKey !== key) touch(key)
    scrollsOf(key)
    return {
      scroll: (tab: string): ScrollPosition | undefined => scrollsOf(key)[tab],
      setScroll: (tab: string, position: ScrollPosition) => setScroll(key, tab, position),
      terminal: {
        opened: () => terminalRecord().opened,
        open: () => setTerminal({ opened: true }),
        close: () => setTerminal({ opened: false }),
        toggle: () => setTerminal({ opened: !terminalRecord().opened }),
      },
      review: {
        open: (): string[] => layout.sessionView[key]?.reviewOpen ?? [],
        setOpen(list: string[]) {
          // an empty list is stored too: it differs from none stored (all open when few files)
          const held = layout.sessionView[key]?.reviewOpen
          if (held && held.length === list.length && held.every((x, i) => x === list[i])) return
          update((draft) => {
            ;(draft.sessionView[key] ??= {}).reviewOpen = [...list]
          })
        },
      },
    }
  }

  function tabs(key: string) {
    if (activeKey !== key) touch(key)
    const read = (): Tabs => layout.sessionTabs[key] ?? { all: [] }
    const write = (next: Tabs) =>
      update((draft) => {
        draft.sessionTabs[key] = { all: next.all.filter((t) => t !== "review"), active: next.active === "review" ? undefined : next.active }
      })
    return {
      tabs: read,
      active: () => (read().active === "review" ? undefined : read().active),
      all: () => read().all.filter((t) => t !== "review"),
      setActive: (tab: string | undefined) => {
        if (tab !== "review") write({ ...read(), active: tab })
      },
      setAll: (all: string[]) => write({ ...read(), all }),
      open: (tab: string) => write(openTab(read(), tab)),
      close: (tab: string) => write(closeTab(read(), tab)),
      move: (tab: string, index: number) => write(moveTab(read(), tab, index)),
    }
  }

  return {
    loaded,
    ready: () => state.ready,
    /** Nothing was stored yet: the page runs for the first time on this server list. */
    firstRun: () => state.firstRun,
    layout,
    projects,
    foldRoots,
    assignColors,
    mirrorIcons,
    sidebar: {
      opened: () => layout.sidebar.opened,
      open: () => update((d) => void (d.sidebar.opened = true)),
      close: () => update((d) => void (d.sidebar.opened = false)),
      toggle: () => update((d) => void (d.sidebar.opened = !d.sidebar.opened)),
      width: () => layout.sidebar.width,
      resize: (width: number) => update((d) => void (d.sidebar.width = width)),
      workspaces: (worktree: string) => layout.sidebar.workspaces[worktree] ?? layout.sidebar.workspacesDefault ?? false,
      setWorkspaces: (worktree: string, value: boolean) => update((d) => void (d.sidebar.workspaces[worktree] = value)),
      toggleWorkspaces: (worktree: string) =>
        update((d) => {
          d.sidebar.workspaces[worktree] = !(d.sidebar.workspaces[worktree] ?? d.sidebar.workspacesDefault ?? false)
        }),
    },
    terminal: {
      height: () => terminalRecord().height,
      resize: (height: number) => setTerminal({ height }),
    },
    review: {
      diffStyle: () => layout.review.diffStyle,
      setDiffStyle: (style: string) => update((d) => void (d.review.diffStyle = style)),
    },
    session: {
      width: () => layout.session.width,
      resize: (width: number) => update((d) => void (d.session.width = width)),
    },
    mobileSidebar: {
      opened: () => layout.mobileSidebar.opened,
      show: () => update((d) => void (d.mobileSidebar.opened = true)),
      hide: () => update((d) => void (d.mobileSidebar.opened = false)),
      toggle: () => update((d) => void (d.mobileSidebar.opened = !d.mobileSidebar.opened)),
    },
    fileTree,
    view,
    tabs,
    flushScroll: flushAllScroll,
    dispose() {
      for (const timer of timers.values()) clearTimeout(timer)
      timers.clear()
    },
  }
}

export type LayoutStore = ReturnType<typeof createLayoutStore>
