// Streaming Markdown in blocks: a text that grows is split where a finished block ends, the
// finished part is rendered once and only the open last block again on every update. A split is
// only made where rendering the two halves apart gives exactly the HTML of rendering them
// together; texts where something later can change an earlier block (link reference definitions,
// footnotes) are rendered whole.

const FENCE = /^ {0,3}(`{3,}|~{3,})(.*)$/
const LIST_ITEM = /^(?:[-+*]|\d{1,9}[.)])(?:[ \t]|$)/
const REFERENCE = /^ {0,3}\[[^\]]+\]:/
// HTML blocks that may hold blank lines, with what ends them.
const RAW_BLOCKS: [RegExp, RegExp][] = [
  [/^ {0,3}<(?:script|pre|style|textarea)(?:[\s>]|$)/i, /<\/(?:script|pre|style|textarea)>/i],
  [/^ {0,3}<!--/, /-->/],
  [/^ {0,3}<\?/, /\?>/],
  [/^ {0,3}<![A-Za-z]/, />/],
  [/^ {0,3}<!\[CDATA\[/, /\]\]>/],
]
const CODE_SPAN = /(`+)[^`]*?\1/g

/**
 * The end of the finished blocks of `text`: where its last block starts. `from` must be 0 or an
 * earlier answer for a text this one extends. Undefined when the text must be rendered whole.
 */
export function finishedEnd(text: string, from: number): number | undefined {
  if (text.includes("[^")) return undefined
  let end = from
  let fence: { char: string; length: number } | undefined
  let raw: RegExp | undefined
  let dollars = 0
  let blankBefore = false
  let start = from
  while (start < text.length) {
    const newline = text.indexOf("\n", start)
    const stop = newline === -1 ? text.length : newline
    const line = text.slice(start, stop)
    const next = newline === -1 ? text.length : newline + 1
    if (fence) {
      const close = FENCE.exec(line)
      if (close && close[1][0] === fence.char && close[1].length >= fence.length && !close[2].trim()) fence = undefined
      blankBefore = false
    } else if (raw) {
      if (raw.test(line)) raw = undefined
      blankBefore = false
    } else if (!line.trim()) {
      blankBefore = true
    } else {
      if (REFERENCE.test(line)) return undefined
      // A new block at the margin after a blank line, with every math delimiter before it closed.
      if (blankBefore && !/^[ \t]/.test(line) && !LIST_ITEM.test(line) && dollars % 2 === 0) end = start
      blankBefore = false
      const open = FENCE.exec(line)
      if (open && !(open[1][0] === "`" && open[2].includes("`"))) {
        fence = { char: open[1][0], length: open[1].length }
      } else {
        const block = RAW_BLOCKS.find(([opens]) => opens.test(line))
        if (block && !block[1].test(line.replace(block[0], ""))) raw = block[1]
        for (const ch of line.replace(CODE_SPAN, "")) if (ch === "$") dollars++
      }
    }
    start = next
  }
  return end
}

/** What to show after an update. */
export interface RenderStep {
  text: string
  /** Finished HTML already shown and kept as it is. */
  kept: string
  /** Blocks finished since the last step, then the open last block: they replace what follows `kept`. */
  done: string
  open: string
  /** Nothing shown is kept: the container is patched from its start. */
  restart: boolean
}

/** Renders in flight at most; a newer text waits for one of them to come back. */
export const MAX_IN_FLIGHT = 4

interface Job {
  text: string
  restart: boolean
  result?: [string, string]
  error?: unknown
  settled: boolean
  parts: Promise<void>
}

/**
 * Renders a growing text block by block. Each update's blocks are sent at once, so a slow render
 * (a round trip over the bridge) delays the view by one render, not by a queue of them; results
 * are applied in the order of the texts, those that came back together as one step. An update
 * with the text last sent renders nothing.
 */
export function createIncrementalRenderer(options: {
  render: (markdown: string) => Promise<string>
  apply: (step: RenderStep) => void
  fail?: (error: unknown) => void
}) {
  // The last text sent and the length of its finished blocks. Only prefixes of a text already held
  // are compared, so an update costs no copy of the whole text.
  let sent: string | undefined
  let doneLength = 0
  // Finished HTML applied so far.
  let doneHtml = ""
  let jobs: Job[] = []
  let waiting: string | undefined
  let draining = false
  let disposed = false

  const forget = () => {
    sent = undefined
    doneLength = 0
    doneHtml = ""
    jobs = []
    waiting = undefined
  }

  function issue(text: string) {
    const held = sent
    const heldDone = doneLength
    let end = held !== undefined && heldDone > 0 && text.startsWith(held.slice(0, heldDone)) ? finishedEnd(text, heldDone) : undefined
    const restart = end === undefined
    const from = restart ? 0 : heldDone
    if (end === undefined) end = finishedEnd(text, 0)
    sent = text
    let finished: string
    let rest: string
    if (end === undefined) {
      // rendered whole every time
      doneLength = 0
      finished = ""
      rest = text
    } else {
      doneLength = end
      finished = text.slice(from, end)
      rest = text.slice(end)
    }
    const job: Job = { text, restart, settled: false, parts: Promise.resolve() }
    // Both at once: over the bridge each render is a round trip.
    job.parts = Promise.all([finished ? options.render(finished) : "", rest ? options.render(rest) : ""]).then(
      (result) => {
        job.result = result
        job.settled = true
      },
      (error) => {
        job.error = error ?? new Error("render failed")
        job.settled = true
      },
    )
    jobs.push(job)
    if (!draining) void drain()
  }

  async function drain() {
    draining = true
    while (jobs.length > 0 && !disposed) {
      const first = jobs[0]
      await first.parts
      if (disposed || jobs[0] !== first) continue
      // This one and every later one already back: one step.
      let count = 1
      while (count < jobs.length && jobs[count].settled) count++
      const taken = jobs.splice(0, count)
      const failed = taken.find((job) => job.error !== undefined)
      if (failed) {
        const newest = waiting ?? (jobs.length ? jobs[jobs.length - 1].text : taken[taken.length - 1].text)
        const retry = newest !== failed.text
        forget()
        options.fail?.(failed.error)
        if (retry) issue(newest)
        continue
      }
      let restart = false
      let kept = doneHtml
      let done = ""
      for (const job of taken) {
        if (job.restart) {
          restart = true
          kept = ""
          done = ""
        }
        done += job.result![0]
      }
      const last = taken[taken.length - 1]
      doneHtml = kept + done
      options.apply({ text: last.text, kept, done, open: last.result![1], restart })
      if (waiting !== undefined && jobs.length < MAX_IN_FLIGHT) {
        const text = waiting
        waiting = undefined
        issue(text)
      }
    }
    draining = false
  }

  return {
    update(text: string) {
      if (disposed) return
      if (jobs.length >= MAX_IN_FLIGHT) {
        waiting = text
        return
      }
      waiting = undefined
      if (text === sent) return
      issue(text)
    },
    /** Forget what was rendered, e.g. after the container was filled from elsewhere. */
    reset() {
      forget()
    },
    dispose() {
      disposed = true
    },
  }
}
