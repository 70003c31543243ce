// Intake of the server's global event stream: bursty events are coalesced per
// key and handed on in batches at most every 16 ms. A later event of a key replaces
// the queued one, except that streamed text deltas are concatenated with what is
// queued before them.
import type { EventPayload, GlobalEvent } from "../client/events"

export const FLUSH_INTERVAL_MS = 16
export const YIELD_INTERVAL_MS = 8

export interface QueuedEvent {
  directory: string
  payload: EventPayload
}

export function coalesceKey(directory: string, payload: EventPayload): string | undefined {
  switch (payload.type) {
    case "session.status":
      return `session.status:${directory}:${String(payload.properties?.sessionID)}`
    case "lsp.updated":
      return `lsp.updated:${directory}`
    case "message.part.updated": {
      const part = payload.properties?.part
      return `message.part.updated:${directory}:${String(part?.messageID)}:${String(part?.id)}`
    }
    default:
      return undefined
  }
}

type PartEvent = Extract<EventPayload, { type: "message.part.updated" }>

/** The text a streamed part's event adds, and where it starts; none for a complete record. */
export function partDelta(payload: PartEvent): { delta: string; offset: number } | undefined {
  const p = payload.properties
  if (!p || !("delta" in p) || typeof p.delta !== "string" || typeof p.offset !== "number") return undefined
  return { delta: p.delta, offset: p.offset }
}

/**
 * `next` folded into the queued `earlier` event of the same part, when it continues it: a delta
 * right after a complete record makes a longer complete record, two contiguous deltas one delta.
 * A complete record simply replaces. Undefined when the two must both reach the store.
 */
function coalescePart(earlier: PartEvent, next: PartEvent): PartEvent | undefined {
  const p = next.properties
  const d = partDelta(next)
  if (!d || !("delta" in p)) return next
  const before = partDelta(earlier)
  if (!before) {
    const text = earlier.properties.part?.text
    if (typeof text !== "string" || text.length !== d.offset) return undefined
    return { ...next, properties: { part: { ...p.part, text: text + d.delta } } }
  }
  if (before.offset + before.delta.length !== d.offset) return undefined
  return { ...next, properties: { ...p, delta: before.delta + d.delta, offset: before.offset } }
}

export interface EventQueueOptions {
  /** Receives every entry of one flush, in queue order; the caller applies them as one update. */
  deliver: (events: QueuedEvent[]) => void
  now?: () => number
}

export interface EventQueue {
  push(event: GlobalEvent): void
  flush(): void
  /** Cancels a scheduled flush without delivering. */
  cancel(): void
  readonly size: number
}

export function createEventQueue(options: EventQueueOptions): EventQueue {
  const now = options.now ?? (() => Date.now())
  let queue: (QueuedEvent | undefined)[] = []
  let spare: (QueuedEvent | undefined)[] = []
  const keys = new Map<string, number>()
  let timer: ReturnType<typeof setTimeout> | undefined
  let lastFlush = 0

  function flush() {
    if (timer !== undefined) clearTimeout(timer)
    timer = undefined
    if (queue.length === 0) return
    const batch = queue
    queue = spare
    spare = batch
    keys.clear()
    lastFlush = now()
    const events = batch.filter((e): e is QueuedEvent => e !== undefined)
    batch.length = 0
    options.deliver(events)
  }

  return {
    push(event) {
      if (!event || typeof event !== "object" || !event.payload) return
      const directory = event.directory || "global"
      const key = coalesceKey(directory, event.payload)
      let payload = event.payload
      if (key !== undefined) {
        const earlier = keys.get(key)
        const held = earlier !== undefined ? queue[earlier] : undefined
        if (held) {
          const merged =
            payload.type === "message.part.updated" && held.payload.type === "message.part.updated"
              ? coalescePart(held.payload, payload)
              : payload
          if (merged) {
            queue[earlier!] = undefined
            payload = merged
          }
        }
        keys.set(key, queue.length)
      }
      queue.push({ directory, payload })
      if (timer === undefined) timer = setTimeout(flush, Math.max(0, FLUSH_INTERVAL_MS - (now() - lastFlush)))
    },
    flush,
    cancel() {
      if (timer !== undefined) clearTimeout(timer)
      timer = undefined
    },
    get size() {
      return queue.filter(Boolean).length
    },
  }
}

/**
 * Reads the stream into the queue, yielding to the event loop every 8 ms so a
 * burst of events does not starve the page. Reader errors are swallowed; what
 * is queued is flushed when the stream ends.
 */
export async function pumpEvents(stream: AsyncIterable<unknown>, queue: EventQueue, now: () => number = () => Date.now()) {
  let lastYield = now()
  try {
    for await (const item of stream) {
      queue.push(item as GlobalEvent)
      if (now() - lastYield >= YIELD_INTERVAL_MS) {
        await new Promise((resolve) => setTimeout(resolve, 0))
        lastYield = now()
      }
    }
  } catch {
    // the stream reconnects by itself; a failure here only ends this pump
  } finally {
    queue.flush()
  }
}
