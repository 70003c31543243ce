// Large files coloured by the rows in view. The renderer highlights a whole file before it colours
// any of it (seconds for a megabyte of source, on one worker); here the lines around what is drawn
// are highlighted in the pool as a small file of their own and laid over the plain rows, block by
// block as the view moves. What is never scrolled to is never highlighted. Lines over the pool's
// per-line limit stay plain, as everywhere.
import { getFiletypeFromFileName, VirtualizedFile, type FileContents, type RenderFileOptions, type ThemedFileResult } from "@pierre/diffs"
import type { WorkerPoolManager } from "@pierre/diffs/worker"

/** Lines highlighted together. */
export const BLOCK_LINES = 200
/** Lines highlighted ahead of a block and dropped, so that the block mostly starts in the state the
 * file is in there (inside a comment or a string). */
export const LEAD_IN = 40
/** At most one look at the drawn rows per this many ms while the view moves. */
const LOOK_EVERY_MS = 80
/** How often rows held back (see `hold`) are offered again. */
const HOLD_RETRY_MS = 150

/** A virtualised file that tells which rows it drew and takes highlighted rows for some of them. */
export class WindowedFile<LAnnotation = undefined> extends VirtualizedFile<LAnnotation> {
  /** The lines drawn last, 0-based. */
  drawnLines(): { startingLine: number; totalLines: number } | undefined {
    return this.renderRange
  }
  /** Rows in `result.code` replace the plain ones; holes stay plain. */
  overlay(file: FileContents, result: ThemedFileResult, options: RenderFileOptions) {
    this.fileRenderer.onHighlightSuccess(file, result, options, false)
  }
}

/** The blocks holding the lines of `range` (0-based), within a file of `lineCount` lines. */
export function blocksIn(range: { startingLine: number; totalLines: number }, lineCount: number, blockLines = BLOCK_LINES): number[] {
  const first = Math.max(0, range.startingLine)
  const last = Math.min(lineCount, range.startingLine + range.totalLines) - 1
  const blocks: number[] = []
  for (let b = Math.floor(first / blockLines); b * blockLines <= last; b++) blocks.push(b)
  return blocks
}

/** The text's lines, each with its line end. */
export function splitLines(text: string): string[] {
  return text.split(/(?<=\n)/)
}

/** Source (not plain text) whose lines end in "\n" or "\r\n", so its lines are the renderer's. */
export function colourByBlocks(file: { name: string; contents: string; lang?: string }): boolean {
  return (file.lang ?? getFiletypeFromFileName(file.name)) !== "text" && !/\r(?!\n)/.test(file.contents)
}

/**
 * Colours the blocks `code` draws, highlighted in `pool`, until stopped. Call `drawn` after each
 * render. While `hold` says so (a drag or a text selection over the rows, which redrawn rows would
 * break) highlighted rows wait.
 */
export function colourInView(code: WindowedFile<unknown>, file: FileContents, pool: WorkerPoolManager, hold: () => boolean = () => false) {
  // split at the first look, after the first rows are drawn (milliseconds for a large file)
  let split: { lines: string[]; rows: ThemedFileResult["code"] } | undefined
  const text = () => {
    if (!split) {
      const lines = splitLines(file.contents)
      // sparse: highlighted rows where a block has come back; the renderer fills the holes with plain rows
      split = { lines, rows: new Array(lines.length) }
    }
    return split
  }
  const asked = new Set<number>()
  let stopped = false
  let timer: ReturnType<typeof setTimeout> | undefined
  let shown: { result: ThemedFileResult; options: RenderFileOptions } | undefined
  let showTimer: ReturnType<typeof setTimeout> | undefined

  const show = () => {
    showTimer = undefined
    if (stopped || !shown) return
    if (hold()) {
      showTimer = setTimeout(show, HOLD_RETRY_MS)
      return
    }
    code.overlay(file, shown.result, shown.options)
    shown = undefined
  }

  const highlight = async (block: number) => {
    const { lines, rows } = text()
    const start = block * BLOCK_LINES
    const from = Math.max(0, start - LEAD_IN)
    const end = Math.min(lines.length, start + BLOCK_LINES)
    const part: FileContents = {
      name: file.name,
      lang: file.lang,
      contents: lines.slice(from, end).join(""),
      cacheKey: `${file.cacheKey ?? file.name}:lines:${from}-${end}`,
    }
    await pool.primeFileHighlightCache(part)
    const cached = pool.getFileResultCache(part)
    pool.evictFileFromCache(part.cacheKey!)
    if (stopped || !cached) return
    for (let i = start; i < end; i++) {
      const row = cached.result.code[i - from]
      if (row) rows[i] = row
    }
    shown = { result: { ...cached.result, code: rows }, options: cached.options }
    if (showTimer === undefined) show()
  }

  const look = () => {
    timer = undefined
    const range = stopped ? undefined : code.drawnLines()
    if (!range) return
    for (const block of blocksIn(range, text().lines.length)) {
      if (asked.has(block)) continue
      // asked once: a block the pool cannot highlight stays plain
      asked.add(block)
      highlight(block).catch(() => {})
    }
  }

  return {
    drawn() {
      if (!stopped && timer === undefined) timer = setTimeout(look, LOOK_EVERY_MS)
    },
    stop() {
      stopped = true
      clearTimeout(timer)
      clearTimeout(showTimer)
    },
  }
}
