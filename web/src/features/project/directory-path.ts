// Typed folder paths: normalising, roots, scoping, and the folder search of the directory dialog.
import fuzzysort from "fuzzysort"

/** "/" only; a share keeps its leading "//"; "C:" becomes "C:/"; trailing slashes go except from roots. */
export function normalizePath(input: string): string {
  let path = input.replace(/\\/g, "/")
  const share = /^\/\/[^/]/.test(path) || path === "//"
  path = share ? "//" + path.slice(2).replace(/\/{2,}/g, "/") : path.replace(/\/{2,}/g, "/")
  if (/^[A-Za-z]:$/.test(path)) path = path + "/"
  while (path.length > 1 && path.endsWith("/") && path !== "//" && !/^[A-Za-z]:\/$/.test(path)) path = path.slice(0, -1)
  return path
}

export function rootOf(path: string): string | undefined {
  if (path.startsWith("//")) return "//"
  if (path.startsWith("/")) return "/"
  const drive = /^([A-Za-z]:)\//.exec(path)
  return drive ? `${drive[1]}/` : undefined
}

export function joinPath(base: string, name: string): string {
  return base.endsWith("/") ? base + name : `${base}/${name}`
}

export function parentOf(path: string): string {
  const root = rootOf(path)
  if (root === path) return path
  const at = path.lastIndexOf("/")
  if (at < 0) return "/"
  const parent = path.slice(0, at)
  if (root && parent.length < root.length) return root
  return parent || "/"
}

/** Shows the home directory as "~" (compared without regard to case). */
export function displayPath(path: string, home: string | undefined): string {
  if (!home) return path
  const p = normalizePath(path)
  const h = normalizePath(home)
  if (p.toLowerCase() === h.toLowerCase()) return "~"
  if (p.toLowerCase().startsWith(h.toLowerCase() + "/")) return "~" + p.slice(h.length)
  return path
}

export interface Folder {
  name: string
  absolute: string
}

export interface SearchDeps {
  home?: string
  directory?: string
  /** Sub-folders of a normalised directory (cached per dialog; failures give none). */
  list: (directory: string) => Promise<Folder[]>
  /** The server's folder search under `base`: relative paths. */
  find: (base: string, query: string) => Promise<string[]>
}

const best = (folders: Folder[], segment: string, limit: number): Folder[] =>
  segment === ""
    ? folders.slice(0, limit)
    : fuzzysort.go(segment, folders, { key: "name", limit }).map((r) => r.obj)

const unique = (paths: string[]) => [...new Set(paths)]

/** The absolute folders matching a typed text. */
export async function searchFolders(input: string, deps: SearchDeps): Promise<string[]> {
  const base = deps.home ? normalizePath(deps.home) : deps.directory ? normalizePath(deps.directory) : undefined
  if (!base) return []
  const home = deps.home ? normalizePath(deps.home) : base
  const text = input.trim()
  const typed = normalizePath(text)
  let scope = base
  let rest = text.replace(/\\/g, "/")
  if (text === "") rest = ""
  else if (text === "~") return (await deps.list(home)).slice(0, 50).map((f) => f.absolute)
  else if (rest.startsWith("~/")) {
    scope = home
    rest = rest.slice(2)
  } else if (rootOf(typed) !== undefined || /^[A-Za-z]:$/.test(text)) {
    const root = rootOf(typed)!
    scope = root
    rest = /^[A-Za-z]:$/.test(text) ? "" : normalizeRest(text.replace(/\\/g, "/"), root)
  } else if (!text.includes("/") && !text.includes("\\")) {
    const found = await deps.find(base, text).catch(() => [] as string[])
    return unique(found.map((f) => joinPath(base, normalizePath(f).replace(/^\/+/, "")))).slice(0, 50)
  }

  const segments = rest.split("/")
  const last = segments.pop() ?? ""
  let candidates = [scope]
  for (const segment of segments) {
    if (segment === "" || segment === ".") continue
    if (segment === "..") {
      candidates = unique(candidates.map(parentOf))
      continue
    }
    const next: string[] = []
    for (const c of candidates) for (const f of best(await deps.list(c), segment, 4)) next.push(f.absolute)
    candidates = unique(next).slice(0, 12)
    if (candidates.length === 0) return []
  }
  const out: string[] = []
  for (const c of candidates) for (const f of best(await deps.list(c), last, 50)) out.push(f.absolute)
  return unique(out).slice(0, 50)
}

/** The part of a rooted path after its root, keeping a trailing "/" (an empty last segment). */
function normalizeRest(text: string, root: string): string {
  const share = text.startsWith("//")
  const collapsed = share ? "//" + text.slice(2).replace(/\/{2,}/g, "/") : text.replace(/\/{2,}/g, "/")
  return collapsed.slice(root.length)
}
