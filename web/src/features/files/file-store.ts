// File contents of the open project: records per canonical path, loaded on demand from the
// agent server, folded when requested twice, bounded by the page-wide content budget, reloaded
// when the watcher reports a change, and dropped on a project switch. Binary documents are never
// fetched here; their viewers read raw bytes.
import { batch } from "solid-js"
import { createStore, produce, reconcile } from "solid-js/store"
import type { FileContent } from "../../client/types"
import { errorText } from "../../context/error-text"
import { approxBytes, ContentBudget } from "./budget"
import { fileName, isBinaryPath, normalizePath } from "./paths"

export interface FileRecord {
  path: string
  name: string
  loaded: boolean
  loading: boolean
  error?: string
  content?: FileContent
}

export interface FileStoreDeps {
  directory: () => string
  read: (path: string) => Promise<FileContent>
  find: (query: string, dirs: boolean) => Promise<string[]>
  onLoadFailed?: (message: string) => void
  /** Words a file the server refused as too large to show; sizes in MiB with one decimal. */
  tooLarge?: (sizes: { size: string; limit: string }) => string | undefined
}

const mib = (bytes: number) => (bytes / 1048576).toFixed(1).replace(/\.0$/, "")

/** The text of a failed read: the server's refusal of a too large file in the page's words, else the error's own. */
export function loadErrorText(error: unknown, tooLarge?: FileStoreDeps["tooLarge"]): string {
  const data = (error as { data?: { size?: unknown; limit?: unknown } } | undefined)?.data
  if (tooLarge && typeof data?.size === "number" && typeof data.limit === "number") {
    const text = tooLarge({ size: mib(data.size), limit: mib(data.limit) })
    if (text) return text
  }
  return errorText(error)
}

/** Shared by every file store of the page, as the limits are the page's. */
export const pageBudget = new ContentBudget()


export function createFileStore(deps: FileStoreDeps, budget: ContentBudget = pageBudget) {
  const [records, setRecords] = createStore<Record<string, FileRecord>>({})
  const inflight = new Map<string, Promise<void>>()

  const normalize = (path: string) => normalizePath(path, deps.directory())

  function ensure(path: string) {
    if (!records[path]) setRecords(path, { path, name: fileName(path), loaded: false, loading: false })
  }

  function evict(keep: string) {
    const dropped = budget.evict(new Set([keep]))
    if (dropped.length === 0) return
    setRecords(
      produce((draft) => {
        for (const path of dropped) {
          const record = draft[path]
          if (!record) continue
          record.content = undefined
          record.loaded = false
        }
      }),
    )
  }

  function load(input: string, force = false): Promise<void> {
    const path = normalize(input)
    if (!path) return Promise.resolve()
    ensure(path)
    if (!force && records[path]?.loaded) return Promise.resolve()
    if (isBinaryPath(path)) {
      setRecords(path, { loaded: true, loading: false, error: undefined, content: { type: "binary", content: "" } })
      return Promise.resolve()
    }
    const directory = deps.directory()
    const key = `${directory}\n${path}`
    const held = inflight.get(key)
    if (held) return held
    setRecords(path, { loading: true, error: undefined })
    const request = deps
      .read(path)
      .then(
        (content) => {
          if (deps.directory() !== directory) return
          batch(() => {
            setRecords(path, { loaded: true, loading: false, content })
            const size = approxBytes(content)
            if (size > 0) {
              budget.touch(path, size)
              evict(path)
            }
          })
        },
        (error) => {
          if (deps.directory() !== directory) return
          const message = loadErrorText(error, deps.tooLarge)
          setRecords(path, { loading: false, error: message })
          deps.onLoadFailed?.(message)
        },
      )
      .finally(() => inflight.delete(key))
    inflight.set(key, request)
    return request
  }

  function get(input: string): FileRecord | undefined {
    const path = normalize(input)
    const record = records[path]
    if (record?.content) budget.touch(path, budget.has(path) ? undefined : approxBytes(record.content))
    return record
  }

  /**
   * A file no tab shows any more: its contents are dropped (a later `load` fetches them again).
   * Answers the dropped text, if any.
   */
  function release(input: string): string | undefined {
    const path = normalize(input)
    const record = records[path]
    if (!record?.loaded || record.loading) return undefined
    const text = record.content?.content
    budget.remove(path)
    setRecords(path, { loaded: false, content: undefined })
    return text
  }

  /** A change on disk: records of files we hold are reloaded; Git's own files are not ours. */
  function onWatcherUpdated(file: string | undefined) {
    if (!file) return
    const path = normalize(file)
    if (!path || path.startsWith(".git/")) return
    if (records[path]) void load(path, true)
  }

  function reset() {
    inflight.clear()
    budget.clear()
    setRecords(reconcile({}))
  }

  async function search(query: string, dirs: boolean): Promise<string[]> {
    try {
      return (await deps.find(query, dirs)).map(normalize)
    } catch {
      return []
    }
  }

  return {
    normalize,
    get,
    load,
    release,
    records,
    onWatcherUpdated,
    reset,
    searchFiles: (query: string) => search(query, false),
    searchFilesAndDirectories: (query: string) => search(query, true),
  }
}

export type FileStore = ReturnType<typeof createFileStore>
