// Server-sent-event reader with reconnection. The stream yields the data of
// each event; a normal end of the body ends it, failures reconnect with
// growing delays until the signal is aborted. Delays and the attempt limit
// count the failures since the last connection that delivered an event.

export interface SseEvent {
  data: unknown
  event?: string
  id?: string
  retry: number
}

export interface SseOptions {
  url: string
  fetch: typeof fetch
  init: RequestInit & { headers: Headers }
  signal?: AbortSignal
  onSseEvent?: (event: SseEvent) => void
  onSseError?: (error: unknown) => void
  sseDefaultRetryDelay?: number
  sseMaxRetryDelay?: number
  sseMaxRetryAttempts?: number
  prepare?: (request: Request) => Promise<Request>
  sleep?: (ms: number, signal?: AbortSignal) => Promise<void>
}

export interface SseResult {
  stream: AsyncGenerator<unknown, void, unknown>
}

function abortableSleep(ms: number, signal?: AbortSignal): Promise<void> {
  return new Promise((resolve) => {
    if (signal?.aborted) return resolve()
    const timer = setTimeout(done, ms)
    function done() {
      clearTimeout(timer)
      signal?.removeEventListener("abort", done)
      resolve()
    }
    signal?.addEventListener("abort", done, { once: true })
  })
}

interface Block {
  data?: unknown
  event?: string
  id?: string
  retry?: number
}

/** Parses one event block (lines already LF-separated, without the blank line). */
export function parseSseBlock(block: string): Block {
  const dataLines: string[] = []
  const result: Block = {}
  for (const line of block.split("\n")) {
    if (line.startsWith("data:")) dataLines.push(line.slice(5).replace(/^\s+/, ""))
    else if (line.startsWith("event:")) result.event = line.slice(6).trim()
    else if (line.startsWith("id:")) result.id = line.slice(3).trim()
    else if (line.startsWith("retry:")) {
      const value = Number.parseInt(line.slice(6).trim(), 10)
      if (!Number.isNaN(value)) result.retry = value
    }
  }
  if (dataLines.length > 0) {
    const text = dataLines.join("\n")
    try {
      result.data = JSON.parse(text)
    } catch {
      result.data = text
    }
  }
  return result
}

export function createSseClient(options: SseOptions): SseResult {
  const sleep = options.sleep ?? abortableSleep
  const maxDelay = options.sseMaxRetryDelay ?? 30_000
  let retryDelay = options.sseDefaultRetryDelay ?? 3_000
  let attempt = 0
  let lastEventId: string | undefined
  const signal = options.signal

  async function* run(): AsyncGenerator<unknown, void, unknown> {
    while (!signal?.aborted) {
      attempt++
      let reader: ReadableStreamDefaultReader<Uint8Array> | undefined
      const cancel = () => {
        reader?.cancel().catch(() => {})
      }
      try {
        const headers = new Headers(options.init.headers)
        if (!headers.has("Accept")) headers.set("Accept", "text/event-stream")
        if (lastEventId !== undefined) headers.set("Last-Event-ID", lastEventId)
        let request = new Request(options.url, { ...options.init, headers, signal })
        if (options.prepare) request = await options.prepare(request)
        const response = await options.fetch(request)
        if (!response.ok) throw new Error(`SSE failed: ${response.status} ${response.statusText}`)
        if (!response.body) throw new Error("No body in SSE response")
        reader = response.body.getReader()
        signal?.addEventListener("abort", cancel, { once: true })
        const decoder = new TextDecoder()
        let buffer = ""
        for (;;) {
          const { done, value } = await reader.read()
          if (done) break
          buffer += decoder.decode(value, { stream: true })
          // A lone CR at the end may be the first half of CR LF; keep it for the next chunk.
          const pendingCr = buffer.endsWith("\r")
          if (pendingCr) buffer = buffer.slice(0, -1)
          buffer = buffer.replace(/\r\n?/g, "\n")
          if (pendingCr) buffer += "\r"
          const blocks = buffer.split("\n\n")
          buffer = blocks.pop() ?? ""
          for (const text of blocks) {
            const block = parseSseBlock(text)
            if (block.id !== undefined) lastEventId = block.id
            if (block.retry !== undefined) retryDelay = block.retry
            if (!("data" in block)) continue
            // A connection that delivered an event was a good one: the next failure backs off
            // from the start again instead of where the last outage left off.
            attempt = 1
            options.onSseEvent?.({ data: block.data, event: block.event, id: lastEventId, retry: retryDelay })
            yield block.data
          }
        }
        return
      } catch (error) {
        if (signal?.aborted) return
        options.onSseError?.(error)
        if (options.sseMaxRetryAttempts !== undefined && attempt >= options.sseMaxRetryAttempts) return
        await sleep(Math.min(retryDelay * 2 ** (attempt - 1), maxDelay), signal)
      } finally {
        signal?.removeEventListener("abort", cancel)
        // Also reached when the consumer stops early: let go of the connection.
        cancel()
      }
    }
  }

  return { stream: run() }
}
