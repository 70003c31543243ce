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

/**
 * Renders a growing text block by block with at most one render in flight; while one runs, only
 * the newest text waits, and it is rendered next.
 */
export function createIncrementalRenderer(options: {
  render: (markdown: string) => Promise<string>
  apply: (step: RenderStep) => void
  fail?: (error: unknown) => void
}) {
  let doneText = ""
  let doneHtml = ""
  let wanted: string | undefined
  let running = false
  let disposed = false

  async function step(text: string): Promise<RenderStep> {
    let end = text.startsWith(doneText) ? finishedEnd(text, doneText.length) : undefined
    const restart = end === undefined || doneText === ""
    if (end === undefined) {
      doneText = ""
      doneHtml = ""
      end = finishedEnd(text, 0)
      if (end === undefined) return { text, kept: "", done: "", open: text ? await options.render(text) : "", restart }
    }
    const kept = doneHtml
    const finished = text.slice(doneText.length, end)
    const rest = text.slice(end)
    // Both at once: over the bridge each render is a round trip.
    const [done, open] = await Promise.all([finished ? options.render(finished) : "", rest ? options.render(rest) : ""])
    doneText += finished
    doneHtml += done
    return { text, kept, done, open, restart }
  }

  async function run() {
    running = true
    while (wanted !== undefined && !disposed) {
      const text = wanted
      wanted = undefined
      try {
        const next = await step(text)
        if (!disposed) options.apply(next)
      } catch (error) {
        doneText = ""
        doneHtml = ""
        if (!disposed) options.fail?.(error)
      }
    }
    running = false
  }

  return {
    update(text: string) {
      wanted = text
      if (!running) void run()
    },
    /** Forget what was rendered, e.g. after the container was filled from elsewhere. */
    reset() {
      doneText = ""
      doneHtml = ""
    },
    dispose() {
      disposed = true
    },
  }
}
