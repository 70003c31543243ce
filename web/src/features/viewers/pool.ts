// Highlighting off the page's thread: at most two pools of two module workers, one for the split
// diff style (word-level changes) and one for every other view. Results are cached in the pool by
// cache key, so unchanged text is not highlighted again.
import { preloadHighlighter } from "@pierre/diffs"
import { WorkerPoolManager } from "@pierre/diffs/worker"
import HighlightWorker from "@pierre/diffs/worker/worker.js?worker"
import { ensureTheme } from "./options"
import { THEME_NAME } from "./theme"

export type PoolStyle = "split" | "unified"

export const WORKERS_PER_POOL = 2
/** How long a worker may take to start before it counts as failed. */
const WORKER_START_MS = 30_000
/** Highlighted files and diffs kept per pool. */
const CACHED_RESULTS = 24

const pools = new Map<PoolStyle, WorkerPoolManager>()
let reported = false

/** The pool for a diff style (anything but "split" shares the unified pool); none without workers. */
export function getWorkerPool(style: string | undefined, makeWorker: () => Worker = () => new HighlightWorker()): WorkerPoolManager | undefined {
  if (typeof Worker === "undefined") return undefined
  const key: PoolStyle = style === "split" ? "split" : "unified"
  let pool = pools.get(key)
  if (!pool) {
    ensureTheme()
    pool = new WorkerPoolManager(
      {
        workerFactory: makeWorker,
        poolSize: WORKERS_PER_POOL,
        // A worker still loading on a busy machine is waited for, not replaced by another.
        workerInitializationTimeout: WORKER_START_MS,
        totalASTLRUCacheSize: CACHED_RESULTS,
        // a worker that cannot start leaves the page highlighting on its own thread: said once
        onWorkerError: (event) => {
          event.preventDefault()
          if (reported) return
          reported = true
          console.warn("Highlighting worker failed:", (event as ErrorEvent).message ?? event.type)
        },
      },
      {
        theme: THEME_NAME,
        lineDiffType: key === "split" ? "word-alt" : "none",
        maxLineDiffLength: 1000,
        tokenizeMaxLineLength: 1000,
      },
    )
    pools.set(key, pool)
  }
  return pool
}

/** How long the workers outlive the last view that used them. */
export const IDLE_WORKERS_MS = 20_000
let users = 0
let idleTimer: ReturnType<typeof setTimeout> | undefined

/**
 * A view that highlights through the pools; the answer ends its use. When no view has used them
 * for a while the workers end, and with them their grammars and cached results (the next view
 * starts them again).
 */
export function holdWorkerPools(): () => void {
  users++
  clearTimeout(idleTimer)
  idleTimer = undefined
  let held = true
  return () => {
    if (!held) return
    held = false
    if (--users > 0) return
    idleTimer = setTimeout(() => {
      idleTimer = undefined
      if (users === 0) terminateWorkerPools()
    }, IDLE_WORKERS_MS)
  }
}

/**
 * Loads the page's own highlighter with the theme and plain text only, no grammar: the viewers
 * draw their plain rows with it, and none is drawn before it is there (hundreds of ms on a first
 * open). Kept for the page's life, as it is once any viewer has loaded it.
 */
export function warmPageHighlighter() {
  ensureTheme()
  preloadHighlighter({ themes: [THEME_NAME], langs: ["text"] }).catch(() => {})
}

/**
 * Starts the code viewers' pool ahead of a view that will need it; like any use, its workers end
 * a while later when no view comes.
 */
export function warmHighlighting() {
  if (pools.has("unified") || typeof Worker === "undefined") return
  const release = holdWorkerPools()
  getWorkerPool("unified")
  release()
}

/** Drops the highlighted file of `cacheKey` from every pool (a file no longer shown). */
export function forgetHighlighted(cacheKey: string) {
  for (const pool of pools.values()) pool.evictFileFromCache(cacheKey)
}

/** Ends every pool (tests). */
export function terminateWorkerPools() {
  for (const pool of pools.values()) pool.terminate()
  pools.clear()
  reported = false
}
