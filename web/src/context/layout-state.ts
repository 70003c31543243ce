// Pure parts of the layout store: the persisted shape and its migration,
// session tabs, view-key pruning, workspace root folding, project enrichment
// and avatar colours.
import type { Project } from "../client/types"
import type { ChildState, ProjectMeta } from "./global-sync-types"
import type { OpenProject } from "./server-store"

export const LAYOUT_KEY = "layout"
export const LAYOUT_FORMER_KEY = "layout.v6"
export const MAX_VIEW_KEYS = 50
export const DEFAULT_WIDTH = 344

export interface ScrollPosition {
  x: number
  y: number
}

export interface FileTreeLayout {
  opened: boolean
  previewOpened: boolean
  width: number
  tab: "changes" | "all"
}

export interface LayoutRecord {
  sidebar: { opened: boolean; width: number; workspaces: Record<string, boolean>; workspacesDefault: boolean }
  terminal?: { height: number; opened: boolean }
  review: { diffStyle: string }
  fileTree?: FileTreeLayout
  session: { width: number }
  mobileSidebar: { opened: boolean }
  sessionTabs: Record<string, { all: string[]; active?: string }>
  sessionView: Record<string, { scroll?: Record<string, ScrollPosition>; reviewOpen?: string[] }>
}

export function defaultLayout(): LayoutRecord {
  return {
    sidebar: { opened: false, width: DEFAULT_WIDTH, workspaces: {}, workspacesDefault: false },
    terminal: { height: 280, opened: false },
    review: { diffStyle: "split" },
    fileTree: { opened: true, previewOpened: true, width: DEFAULT_WIDTH, tab: "all" },
    session: { width: 600 },
    mobileSidebar: { opened: false },
    sessionTabs: {},
    sessionView: {},
  }
}

const isRecord = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null && !Array.isArray(v)
const UNSAFE = new Set(["__proto__", "constructor", "prototype"])
const safeEntries = (v: Record<string, unknown>) => Object.entries(v).filter(([k]) => !UNSAFE.has(k))

/** A stored layout brought to the current shape and merged over the defaults. */
export function migrateLayout(stored: unknown): LayoutRecord {
  const base = defaultLayout()
  if (!isRecord(stored)) return base
  const value = Object.fromEntries(safeEntries(stored)) as Record<string, unknown>
  const sidebar = isRecord(value.sidebar) ? { ...value.sidebar } : undefined
  if (sidebar && typeof sidebar.workspaces === "boolean") {
    sidebar.workspacesDefault = sidebar.workspaces
    sidebar.workspaces = {}
  }
  const fileTree = isRecord(value.fileTree) ? { ...value.fileTree } : undefined
  if (fileTree && fileTree.tab !== "changes" && fileTree.tab !== "all") {
    fileTree.opened = true
    fileTree.tab = "changes"
    if (fileTree.width === undefined || fileTree.width === 260) fileTree.width = DEFAULT_WIDTH
  }
  const merged = { ...base } as Record<string, unknown>
  const parts: Record<string, unknown> = { ...value, sidebar, fileTree }
  for (const [key, part] of Object.entries(parts)) {
    if (part === undefined) continue
    const held = merged[key]
    merged[key] = isRecord(held) && isRecord(part) ? { ...held, ...Object.fromEntries(safeEntries(part)) } : part
  }
  // A record stored as null stays absent; its setters then write a whole record.
  for (const key of ["fileTree", "terminal"]) if (value[key] === null) delete merged[key]
  return merged as unknown as LayoutRecord
}

// ---- tabs ----

export interface Tabs {
  all: string[]
  active?: string
}

export function openTab(tabs: Tabs, tab: string): Tabs {
  if (tab === "review") return tabs
  if (tab === "context") return { all: ["context", ...tabs.all.filter((t) => t !== "context")], active: "context" }
  if (!tabs.all.includes(tab)) return { all: [...tabs.all, tab], active: tab }
  return { ...tabs, active: tab }
}

export function closeTab(tabs: Tabs, tab: string): Tabs {
  const index = tabs.all.indexOf(tab)
  if (index === -1) return tabs
  const all = tabs.all.filter((t) => t !== tab)
  if (tabs.active !== tab) return { ...tabs, all }
  return { all, active: index > 0 ? tabs.all[index - 1] : all[0] }
}

export function moveTab(tabs: Tabs, tab: string, to: number): Tabs {
  const from = tabs.all.indexOf(tab)
  if (from === -1 || from === to) return tabs
  const all = [...tabs.all]
  all.splice(from, 1)
  all.splice(to, 0, tab)
  return { ...tabs, all }
}

// ---- view keys ----

/** The view keys to drop so that at most `max` remain: the active one first, then the most recently touched. */
export function keysToPrune(
  keys: readonly string[],
  touched: ReadonlyMap<string, number>,
  active: string | undefined,
  max = MAX_VIEW_KEYS,
): string[] {
  const unique = [...new Set(keys)]
  if (unique.length <= max) return []
  const score = (key: string) => (key === active ? Number.POSITIVE_INFINITY : (touched.get(key) ?? 0))
  const ranked = unique.map((key, index) => ({ key, index, score: score(key) }))
  ranked.sort((a, b) => b.score - a.score || a.index - b.index)
  return ranked.slice(max).map((r) => r.key)
}

/** The persisted records of one view key: current keys in the directory's file, and their older keys. */
export function viewStateKeys(viewKey: string): {
  directoryPart: string
  sessionID?: string
  current: string[]
  former: string[]
} {
  const slash = viewKey.indexOf("/")
  const directoryPart = slash === -1 ? viewKey : viewKey.slice(0, slash)
  const sessionID = slash === -1 ? undefined : viewKey.slice(slash + 1) || undefined
  const names: [string, string, string][] = [
    ["prompt", "prompt", "v2"],
    ["terminal", "terminal", "v1"],
    ["file-view", "file", "v1"],
  ]
  return {
    directoryPart,
    sessionID,
    current: names.map(([name]) => (sessionID ? `session:${sessionID}:${name}` : `workspace:${name}`)),
    former: names.map(([, old, version]) =>
      sessionID ? `${directoryPart}/${old}/${sessionID}.${version}` : `${directoryPart}/${old}.${version}`,
    ),
  }
}

// ---- projects ----

/** Follows the workspace → project map until a directory has no entry; a loop leaves the directory as it is. */
export function rootFor(directory: string, projects: readonly Project[]): string {
  const parent = new Map<string, string>()
  for (const project of projects)
    for (const sandbox of project.sandboxes ?? []) if (sandbox !== project.worktree) parent.set(sandbox, project.worktree)
  const seen = new Set([directory])
  let current = directory
  for (;;) {
    const next = parent.get(current)
    if (next === undefined) return current
    if (seen.has(next)) return directory
    seen.add(next)
    current = next
  }
}

export interface LocalProject extends Project, OpenProject {}

type ChildView = Pick<ChildState, "project" | "projectMeta" | "icon">

function hasLocalMeta(meta: ProjectMeta | undefined): boolean {
  return !!(meta?.name || meta?.commands?.start || meta?.icon?.override || meta?.icon?.color)
}

export function enrich(entry: OpenProject, child: ChildView, projects: readonly Project[]): LocalProject {
  const server =
    (child.project ? projects.find((p) => p.id === child.project) : undefined) ??
    projects.find((p) => p.worktree === entry.worktree)
  const meta = child.projectMeta
  const result: LocalProject = {
    ...(server ?? ({} as Project)),
    ...entry,
    icon: {
      url: server?.icon?.url,
      override: server?.icon?.override ?? child.icon,
      color: server?.icon?.color,
    },
  }
  if (child.project === "global" || (!server?.id && hasLocalMeta(meta))) {
    result.id ||= "global"
    result.name = meta?.name
    result.commands = meta?.commands
    result.icon = { url: server?.icon?.url, override: meta?.icon?.override, color: meta?.icon?.color }
  }
  return result
}

// ---- colours ----

export const AVATAR_COLORS = ["pink", "mint", "orange", "purple", "cyan", "lime"] as const

export function getAvatarColors(color: string | undefined): { background: string; foreground: string } {
  if (color && (AVATAR_COLORS as readonly string[]).includes(color))
    return { background: `--avatar-background-${color}`, foreground: `--avatar-text-${color}` }
  return { background: "--surface-info-base", foreground: "--text-base" }
}

export function pickAvailableColor(used: Iterable<string>, random: () => number = Math.random): string {
  const taken = new Set(used)
  const free = AVATAR_COLORS.filter((c) => !taken.has(c))
  const pool = free.length > 0 ? free : AVATAR_COLORS
  return pool[Math.min(pool.length - 1, Math.floor(random() * pool.length))]
}
