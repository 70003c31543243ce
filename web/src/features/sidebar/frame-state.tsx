// The project frame's state and actions: the route's project and session, opening and closing
// projects (with the once-per-folder safety notice), session rename, archive and delete,
// prefetching, stepping through the list, and the page store of workspaces.
import { useLocation, useNavigate } from "@solidjs/router"
import { createEffect, createMemo, createSignal, on, onCleanup, type Accessor } from "solid-js"
import { createStore, produce } from "solid-js/store"
import type { Session } from "../../client/types"
import { messagePrefetch } from "../../context/directory-sync-store"
import { useGlobalSync } from "../../context/global-sync"
import { useLanguage } from "../../context/language"
import { useLayout } from "../../context/layout"
import type { LocalProject } from "../../context/layout-state"
import { useNotification } from "../../context/notification"
import { persisted, Records } from "../../context/persist"
import { usePlatform } from "../../context/platform"
import { decode64, directoryPath } from "../../context/routes-directory"
import { useServer } from "../../context/server"
import { useDialog } from "../../ui/dialog-stack"
import { createSimpleContext } from "../../ui/simple-context"
import { showToast } from "../../ui/toast"
import { createPrefetcher } from "./prefetch"
import { createSafetyGate } from "./safety"
import { stepIndex, stepUnseen, visibleSessions, withDescendants } from "./session-sort"
import { SafetyNotice } from "./safety-notice"
import { DialogSelectDirectory } from "../project/dialog-select-directory"
import { handleDeepLinks, useDeepLinks } from "../titlebar/deep-links"
import { trimSeparators, upkeepOrder, workspaceIds, workspaceReadiness } from "../project/workspaces"

export interface PageStore {
  lastSession: Record<string, string>
  activeWorkspace?: string
  workspaceOrder: Record<string, string[]>
  workspaceName: Record<string, string>
  workspaceBranchName: Record<string, Record<string, string>>
  workspaceExpanded: Record<string, boolean>
}

export const sessionPath = (directory: string) => `${directoryPath(directory)}/session`

const errorText = (error: unknown, fallback: string): string => {
  const e = error as { data?: { message?: string }; message?: string } | undefined
  return e?.data?.message || e?.message || fallback
}

function createFrame() {
  const layout = useLayout()
  const globalSync = useGlobalSync()
  const server = useServer()
  const navigate = useNavigate()
  const location = useLocation()
  const dialog = useDialog()
  const platform = usePlatform()
  const notification = useNotification()
  const { t } = useLanguage()

  const [page, setPage, , pageReady] = persisted(
    Records.layoutPage(),
    createStore<PageStore>({ lastSession: {}, workspaceOrder: {}, workspaceName: {}, workspaceBranchName: {}, workspaceExpanded: {} }),
  )

  // ---- the route ----
  const routeSegment = createMemo(() => location.pathname.split("/")[1] || undefined)
  const routeDirectory = createMemo(() => {
    const seg = routeSegment()
    return seg ? decode64(seg) : undefined
  })
  const routeSession = createMemo(() => /^\/[^/]+\/session\/([^/]+)/.exec(location.pathname)?.[1])
  const now = createNow()

  const serverProjectOf = (directory: string) => {
    const child = globalSync.child(directory, { bootstrap: false })[0]
    return globalSync.data.project.find((p) => p.id === child.project) ?? globalSync.data.project.find((p) => p.worktree === directory)
  }

  /** The open project the route's directory belongs to. */
  const current = createMemo<LocalProject | undefined>(() => {
    const dir = routeDirectory()
    if (!dir) return undefined
    const list = layout.projects.list()
    return (
      list.find((p) => (p.sandboxes ?? []).includes(dir)) ??
      list.find((p) => p.worktree === dir) ??
      (() => {
        const worktree = serverProjectOf(dir)?.worktree
        return worktree ? list.find((p) => p.worktree === worktree) : undefined
      })()
    )
  })

  createEffect(
    on(
      () => current()?.worktree,
      (worktree) => {
        if (worktree && pageReady()) server.projects.touch(worktree)
      },
    ),
  )

  // A project shown by its address alone (typed, restored, or a link) joins the open list; one
  // being closed does not, while the page is still on its address.
  const [closing, setClosing] = createSignal<string>()
  createEffect(() => {
    const dir = routeDirectory()
    if (closing() !== undefined && closing() !== dir) setClosing(undefined)
    if (!dir || !pageReady() || !layout.ready() || !server.ready()) return
    if (closing() === dir) return
    if (current() || workspaceReadiness.get(dir)?.status === "pending" || busy().has(trimSeparators(dir))) return
    layout.projects.open(dir)
  })

  // A first run shows the sidebar, so that a new user sees the sessions of the folders they open.
  let firstRunHandled = false
  createEffect(() => {
    if (firstRunHandled || !layout.ready()) return
    firstRunHandled = true
    if (layout.firstRun()) layout.sidebar.open()
  })

  // ---- start-up selection ----
  const [autoselect, setAutoselect] = createSignal(routeDirectory() === undefined)
  createEffect(() => {
    if (!autoselect()) return
    if (routeDirectory() !== undefined) return void setAutoselect(false)
    if (!pageReady() || !layout.ready()) return
    const list = server.projects.list()
    if (list.length === 0) return void setAutoselect(false)
    const last = server.projects.last()
    const target = list.find((p) => p.worktree === last)?.worktree ?? list[0].worktree
    setAutoselect(false)
    navigateToProject(target)
  })
  const blank = () => autoselect() && routeDirectory() === undefined && (!pageReady() || !layout.ready() || server.projects.list().length > 0)

  // ---- route changes ----
  createEffect(() => {
    const dir = routeDirectory()
    const id = routeSession()
    if (!dir || !id || !pageReady()) return
    if (page.lastSession[dir] !== id) setPage("lastSession", dir, id)
    notification.session.markViewed(id)
    const key = trimSeparators(dir)
    if (page.workspaceExpanded[key] === false) setPage("workspaceExpanded", key, true)
  })

  // ---- workspaces ----
  const workspacesShown = (project: LocalProject | undefined) =>
    !!project && project.vcs === "git" && layout.sidebar.workspaces(project.worktree)

  const workspaceOrder = (project: LocalProject) => {
    const dir = routeDirectory()
    const belongs = dir !== undefined && current()?.worktree === project.worktree
    return workspaceIds({
      root: project.worktree,
      sandboxes: project.sandboxes ?? [],
      stored: page.workspaceOrder[project.worktree],
      extra: belongs ? dir : undefined,
      pending: (d) => workspaceReadiness.get(d)?.status === "pending" || busy().has(trimSeparators(d)),
    })
  }

  createEffect(() => {
    const project = current()
    if (!project || !pageReady() || !layout.ready()) return
    const next = upkeepOrder(project.worktree, project.sandboxes ?? [], page.workspaceOrder[project.worktree])
    if (next) setPage("workspaceOrder", project.worktree, next)
  })

  const workspaceExpanded = (project: LocalProject, directory: string) =>
    page.workspaceExpanded[trimSeparators(directory)] ?? directory === project.worktree

  const [busy, setBusy] = createSignal<ReadonlySet<string>>(new Set())
  const markBusy = (directory: string, on: boolean) =>
    setBusy((held) => {
      const next = new Set(held)
      if (on) next.add(trimSeparators(directory))
      else next.delete(trimSeparators(directory))
      return next
    })

  // ---- session lists ----
  const sessionsOf = (directory: string): Session[] =>
    visibleSessions(globalSync.child(directory, { bootstrap: false })[0].session, directory, now())

  /** The directories whose sessions the sidebar shows, in order. */
  const shownDirectories = (): string[] => {
    const project = current()
    if (!project) return []
    if (!workspacesShown(project)) return [project.worktree]
    const dir = routeDirectory()
    return workspaceOrder(project).filter((d) => workspaceExpanded(project, d) || d === dir)
  }

  createEffect(() => {
    for (const directory of shownDirectories()) void globalSync.project.loadSessions(directory)
  })

  const shownSessions = (): { directory: string; session: Session }[] =>
    shownDirectories().flatMap((directory) => sessionsOf(directory).map((session) => ({ directory, session })))

  // ---- prefetch ----
  const whenIdle = (run: () => void) => {
    if (typeof requestIdleCallback !== "function") {
      const timer = setTimeout(run, 0)
      return () => clearTimeout(timer)
    }
    const id = requestIdleCallback(run, { timeout: 1000 })
    return () => cancelIdleCallback(id)
  }
  const prefetcher = createPrefetcher(messagePrefetch(globalSync))
  createEffect(on([routeDirectory, () => server.connection()], () => prefetcher.reset(), { defer: true }))

  const prefetchNeighbours = () => {
    const list = shownSessions()
    const id = routeSession()
    const at = list.findIndex((x) => x.session.id === id)
    const picks = at < 0 ? list.slice(0, 2) : [list[at - 1], list[at + 1]]
    for (const x of picks) if (x) prefetcher.prefetch(x.directory, x.session.id)
  }
  // Once the session just opened holds its messages and the page is idle: loading the neighbours
  // must not delay its first paint.
  const routeLoaded = () => {
    const directory = routeDirectory()
    const id = routeSession()
    return !directory || !id || prefetcher.loaded(directory, id)
  }
  let cancelNeighbours: (() => void) | undefined
  createEffect(
    on([() => shownSessions().length, routeSession, routeLoaded], ([, , loaded]) => {
      cancelNeighbours?.()
      cancelNeighbours = undefined
      if (!loaded) return
      cancelNeighbours = whenIdle(() => {
        cancelNeighbours = undefined
        prefetchNeighbours()
      })
    }),
  )
  onCleanup(() => cancelNeighbours?.())

  // ---- navigation ----
  function navigateToProject(directory: string) {
    server.projects.touch(directory)
    const last = page.lastSession[directory]
    navigate(last ? `${directoryPath(directory)}/session/${last}` : directoryPath(directory))
    layout.mobileSidebar.hide()
  }
  function navigateToSession(directory: string, id: string) {
    navigate(directoryPath(directory, id))
    layout.mobileSidebar.hide()
  }

  function navigateSessionByOffset(offset: number) {
    const list = shownSessions()
    const at = list.findIndex((x) => x.session.id === routeSession())
    const to = stepIndex(list.length, at, offset)
    if (to === undefined) return
    goStep(list, to, offset)
  }
  function navigateSessionByUnseen(offset: number) {
    const list = shownSessions()
    const at = list.findIndex((x) => x.session.id === routeSession())
    const to = stepUnseen(list.length, at, offset, (i) => notification.session.unseen(list[i].session.id).length > 0)
    if (to === undefined) return
    goStep(list, to, offset)
  }
  function goStep(list: { directory: string; session: Session }[], to: number, offset: number) {
    const target = list[to]
    const ahead = list[(to + (offset > 0 ? 1 : -1) + list.length) % list.length]
    const behind = list[(to + (offset > 0 ? -1 : 1) + list.length) % list.length]
    if (ahead) prefetcher.prefetch(ahead.directory, ahead.session.id, "high")
    if (behind) prefetcher.prefetch(behind.directory, behind.session.id)
    navigateToSession(target.directory, target.session.id)
    requestAnimationFrame(() => scrollToSession(target.session.id))
  }

  function scrollToSession(id: string) {
    const el = document.querySelector<HTMLElement>(`[data-component="sidebar"] [data-session="${CSS.escape(id)}"]`)
    if (!el) return
    const box = el.getBoundingClientRect()
    const parent = el.closest<HTMLElement>("[data-slot='session-scroll']")?.getBoundingClientRect()
    if (parent && box.top >= parent.top && box.bottom <= parent.bottom) return
    el.scrollIntoView({ block: "nearest", behavior: "smooth" })
  }

  // ---- projects ----
  const safety = createSafetyGate({
    show: (confirm, dismiss) => dialog.show(() => <SafetyNotice onConfirm={confirm} />, dismiss),
    close: () => dialog.close(),
    open: (dirs, go) => {
      for (const dir of dirs) layout.projects.open(dir)
      if (go) navigateToProject(dirs[0])
    },
  })

  /** Opens a folder, after the safety notice when it was never confirmed. */
  function openProject(directory: string, go = true) {
    safety.request([directory], go)
  }

  function openChosen(result: string | string[] | null | undefined) {
    if (!result) return
    if (Array.isArray(result)) return safety.request(result, true)
    openProject(result)
  }

  // Links to open a folder go the way a click does, notice included; only for this machine's server.
  useDeepLinks((urls) => handleDeepLinks(urls, { serverUrl: server.url(), openProject: (directory) => openProject(directory) }))

  async function chooseProject() {
    if (platform.openDirectoryPickerDialog && server.isLocal()) {
      const result = await platform.openDirectoryPickerDialog({ title: t("command.project.open"), multiple: true }).catch(() => null)
      return openChosen(result)
    }
    dialog.show(() => <DialogSelectDirectory multiple onSelect={(result) => openChosen(result)} />)
  }

  function closeProject(directory: string) {
    const list = server.projects.list()
    const at = list.findIndex((p) => p.worktree === directory)
    const next = list[at + 1]
    setClosing(directory)
    layout.projects.close(directory)
    if (next) navigateToProject(next.worktree)
    else navigate("/")
  }

  // ---- sessions ----
  async function renameSession(directory: string, session: Session, title: string) {
    const next = title.trim()
    if (!next || next === session.title) return
    const [, set] = globalSync.child(directory, { bootstrap: false })
    const held = session.title
    set("session", (s) => s.id === session.id, "title", next)
    try {
      await globalSync.sdkFor(directory).session.update({ sessionID: session.id, title: next })
    } catch (error) {
      set("session", (s) => s.id === session.id, "title", held)
      showToast({ variant: "error", title: t("common.requestFailed"), description: errorText(error, "") })
    }
  }

  async function archiveSession(directory: string, session: Session) {
    const list = sessionsOf(directory)
    const at = list.findIndex((s) => s.id === session.id)
    const neighbour = list[at + 1] ?? list[at - 1]
    try {
      await globalSync.sdkFor(directory).session.update({ sessionID: session.id, time: { archived: Date.now() } })
    } catch (error) {
      return void showToast({ variant: "error", title: t("common.requestFailed"), description: errorText(error, "") })
    }
    const [, set] = globalSync.child(directory, { bootstrap: false })
    set("session", (all) => all.filter((s) => s.id !== session.id))
    if (routeSession() === session.id) navigate(neighbour ? directoryPath(directory, neighbour.id) : sessionPath(directory))
  }

  async function deleteSession(directory: string, session: Session) {
    const list = sessionsOf(directory)
    const at = list.findIndex((s) => s.id === session.id)
    const neighbour = list[at + 1] ?? list[at - 1]
    try {
      await globalSync.sdkFor(directory).session.delete({ sessionID: session.id })
    } catch (error) {
      return void showToast({ variant: "error", title: t("session.delete.failed.title"), description: errorText(error, t("common.requestFailed") ?? "") })
    }
    const [child, set] = globalSync.child(directory, { bootstrap: false })
    const gone = withDescendants(child.session, session.id)
    set(
      produce((draft) => {
        draft.session = draft.session.filter((s) => !gone.has(s.id))
        draft.sessionTotal = Math.max(0, draft.sessionTotal - 1)
      }),
    )
    if (routeSession() && gone.has(routeSession()!))
      navigate(neighbour ? directoryPath(directory, neighbour.id) : sessionPath(directory))
  }

  const archiveCurrent = () => {
    const dir = routeDirectory()
    const id = routeSession()
    if (!dir || !id) return
    const session = globalSync.child(dir, { bootstrap: false })[0].session.find((s) => s.id === id)
    if (session) void archiveSession(dir, session)
  }

  return {
    ready: () => true,
    page,
    setPage,
    pageReady,
    routeDirectory,
    routeSession,
    current,
    blank,
    now,
    busy,
    markBusy,
    workspacesShown,
    workspaceOrder,
    workspaceExpanded,
    sessionsOf,
    shownSessions,
    prefetch: prefetcher.prefetch,
    navigateToProject,
    navigateToSession,
    navigateSessionByOffset,
    navigateSessionByUnseen,
    openProject,
    chooseProject,
    closeProject,
    renameSession,
    archiveSession,
    deleteSession,
    archiveCurrent,
  }
}

/** A clock for the session order that ticks every 30 s. */
function createNow(): Accessor<number> {
  const [now, setNow] = createSignal(Date.now())
  const timer = setInterval(() => setNow(Date.now()), 30_000)
  onCleanup(() => clearInterval(timer))
  return now
}

export const { provider: FrameProvider, use: useFrame } = createSimpleContext({ name: "Frame", init: createFrame })
export type Frame = ReturnType<typeof createFrame>
