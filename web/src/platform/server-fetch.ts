// Requests to the agent server the shell runs survive its restart: a request still aimed at a
// server the shell has replaced goes to the current one, and a read that fails in transport while
// the shell brings up a new server is sent again once it is there. An event stream is not held
// back: its own reconnection is what asks the shell for the new server, so it fails at once.
// What fails for good fails with words, never with the transport's text and the old address.

export const SERVER_UNREACHABLE = "The agent server is not reachable. It may be restarting; try again in a moment."

export interface ServerFetchOptions {
  /** Base URL of the shell's current agent server. */
  serverUrl: () => string | null | undefined
  /** The transport; it adds the credentials of the current server. */
  send: (input: RequestInfo | URL, init?: RequestInit) => Promise<Response>
  /** How long a failed read waits for a new server. */
  waitMs?: number
  /** Check interval while waiting. */
  pollMs?: number
}

function origin(url: string | URL): string | undefined {
  try {
    return new URL(url, typeof location !== "undefined" ? location.href : undefined).origin
  } catch {
    return undefined
  }
}

function moved(request: Request, to: string): Request {
  const url = new URL(request.url)
  const target = new URL(to)
  url.protocol = target.protocol
  url.host = target.host
  return new Request(url, request)
}

export function createServerFetch(options: ServerFetchOptions) {
  const waitMs = options.waitMs ?? 20_000
  const pollMs = options.pollMs ?? 100
  const former = new Set<string>()
  let last: string | undefined

  const current = () => {
    const url = options.serverUrl()
    const now = url ? origin(url) : undefined
    if (last && now && now !== last) former.add(last)
    if (now) {
      former.delete(now)
      last = now
    }
    return now
  }

  async function replacement(of: string): Promise<string | undefined> {
    const deadline = Date.now() + waitMs
    for (;;) {
      const now = current()
      if (now && now !== of) return now
      if (Date.now() >= deadline) return undefined
      await new Promise((resolve) => setTimeout(resolve, pollMs))
    }
  }

  return async function serverFetch(input: RequestInfo | URL, init?: RequestInit): Promise<Response> {
    const now = current()
    const target = origin(input instanceof Request ? input.url : input)
    if (!now || !target || (target !== now && !former.has(target))) return options.send(input, init)
    // a request to a server that is gone goes to the current one
    const request = target === now ? new Request(input, init) : moved(new Request(input, init), now)
    const read = request.method === "GET" || request.method === "HEAD"
    const stream = request.headers.get("Accept")?.includes("text/event-stream") ?? false
    const retry = read && !stream ? request.clone() : undefined
    try {
      return await options.send(request)
    } catch (error) {
      if (request.signal?.aborted || (error instanceof DOMException && error.name === "AbortError")) throw error
      // a write is not sent twice: it may have reached the old server
      const next = retry ? await replacement(now) : undefined
      if (next && retry) {
        try {
          return await options.send(moved(retry, next))
        } catch {
          // falls through to the words below
        }
      }
      throw new TypeError(SERVER_UNREACHABLE)
    }
  }
}
