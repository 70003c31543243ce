import http from "node:http"
import type { AddressInfo } from "node:net"

// A loopback agent server for browser tests: what the page reads at start, an event stream the
// test can push to, and a record of every request with its authorization. With a password it
// refuses requests without Basic credentials, as a server the application started does.

export type SeenRequest = { method: string; path: string; authorization: string | null; body: string }

const SESSION = (id: string, directory: string, title: string) => ({ id, directory, title, time: { created: Date.now(), updated: Date.now() } })

/** A reply with a status other than 200. */
export class Reply {
  constructor(
    readonly status: number,
    readonly body: unknown,
  ) {}
}

/** Raw bytes (a file's contents) in place of JSON. */
export class RawReply {
  constructor(
    readonly bytes: Uint8Array,
    readonly status = 200,
    readonly type = "application/octet-stream",
  ) {}
}

function matches(pattern: string, key: string): boolean {
  if (!pattern.includes(":")) return false
  const a = pattern.split("/")
  const b = key.split("/")
  return a.length === b.length && a.every((part, i) => part.startsWith(":") || part === b[i])
}

export type Route = (directory: string, body: unknown, url: URL) => unknown
/** A reply to paths matched by a pattern, with the match and the raw body. */
type RouteHandler = (directory: string, match: RegExpMatchArray, body: string) => unknown

export async function startFakeAgent(options: { password?: string; refuse?: Record<string, number>; routes?: Record<string, Route> } = {}) {
  /** Replies to paths with parameters, tried before the fixed table: [method, pattern, reply]. */
  const routes: [string, RegExp, RouteHandler][] = []
  const seen: SeenRequest[] = []
  const streams = new Set<http.ServerResponse>()
  const sessions: ReturnType<typeof SESSION>[] = []
  const replies: Record<string, Route> = {
    "GET /global/health": () => ({ healthy: true, version: "test" }),
    "GET /path": (directory) => ({ state: "", config: "", worktree: directory, directory, home: "/home/ann" }),
    "GET /global/config": () => ({}),
    "GET /project": () => [],
    "GET /project/current": (directory) => ({ id: "p_" + Buffer.from(directory).toString("hex").slice(0, 8), worktree: directory }),
    "GET /provider": () => ({ all: [], connected: [], default: {} }),
    "GET /provider/auth": () => ({}),
    "GET /agent": () => [],
    "GET /config": () => ({}),
    "GET /command": () => [],
    "GET /session/status": () => ({}),
    "GET /mcp": () => ({}),
    "GET /lsp": () => [],
    "GET /vcs": () => ({}),
    "GET /permission": () => [],
    "GET /question": () => [],
    "GET /session": (directory) => sessions.filter((s) => s.directory === directory),
    "GET /session/:id/diff": () => [],
    "GET /file": () => [],
    "PUT /auth/zentil-backend": () => true,
    "POST /global/dispose": () => true,
    ...options.routes,
  }
  // Renaming and archiving (PATCH) and deleting (DELETE) a session, announced as the server does.
  const sessionReply = (method: string, id: string): Route | undefined => {
    const at = sessions.findIndex((s) => s.id === id)
    if (at < 0) return undefined
    if (method === "PATCH")
      return (_dir, body) => {
        const patch = (body ?? {}) as { title?: string; time?: { archived?: number } }
        const info = sessions[at]
        if (patch.title !== undefined) info.title = patch.title
        if (patch.time) Object.assign(info.time, patch.time)
        emit(info.directory, { type: "session.updated", properties: { info } })
        return info
      }
    if (method === "DELETE")
      return () => {
        const [info] = sessions.splice(at, 1)
        emit(info.directory, { type: "session.deleted", properties: { info } })
        return true
      }
    return undefined
  }
  const emit = (directory: string | undefined, payload: unknown) => {
    const event = `data: ${JSON.stringify({ directory, payload })}\n\n`
    for (const stream of streams) stream.write(event)
  }
  const expected = options.password ? "Basic " + Buffer.from("agentry:" + options.password).toString("base64") : null

  const server = http.createServer((req, res) => {
    const cors = {
      "Access-Control-Allow-Origin": req.headers.origin ?? "*",
      "Access-Control-Allow-Credentials": "true",
      "Access-Control-Allow-Headers": "Content-Type, Authorization, X-Agentry-Directory, Last-Event-ID",
      "Access-Control-Allow-Methods": "GET, POST, PUT, PATCH, DELETE, OPTIONS",
    }
    if (req.method === "OPTIONS") {
      res.writeHead(204, cors).end()
      return
    }
    const chunks: Buffer[] = []
    req.on("data", (c) => chunks.push(c))
    req.on("end", () => {
      const url = new URL(req.url ?? "/", "http://x")
      const key = `${req.method} ${url.pathname}`
      seen.push({ method: req.method ?? "", path: url.pathname, authorization: req.headers.authorization ?? null, body: Buffer.concat(chunks).toString() })
      if (expected && key !== "GET /global/health" && req.headers.authorization !== expected) {
        res.writeHead(401, { ...cors, "Content-Type": "application/json" }).end('{"name":"Unauthorized"}')
        return
      }
      const refused = options.refuse?.[key]
      if (refused) {
        res.writeHead(refused, { ...cors, "Content-Type": "application/json" }).end('{"name":"Refused"}')
        return
      }
      if (key === "GET /global/event") {
        res.writeHead(200, { ...cors, "Content-Type": "text/event-stream", "Cache-Control": "no-store" })
        res.write(`data: ${JSON.stringify({ payload: { type: "server.connected", properties: {} } })}\n\n`)
        streams.add(res)
        res.on("close", () => streams.delete(res))
        return
      }
      const header = req.headers["x-agentry-directory"]
      const directory = url.searchParams.get("directory") ?? (typeof header === "string" ? decodeURIComponent(header) : "/")
      const raw = Buffer.concat(chunks).toString()
      for (const [method, pattern, handler] of routes) {
        const match = method === req.method ? url.pathname.match(pattern) : null
        if (!match) continue
        res.writeHead(200, { ...cors, "Content-Type": "application/json" }).end(JSON.stringify(handler(directory, match, raw) ?? true))
        return
      }
      const sessionPath = /^\/session\/([^/]+)(\/message)?$/.exec(url.pathname)
      const reply =
        replies[key] ??
        Object.entries(replies).find(([pattern]) => matches(pattern, key))?.[1] ??
        (sessionPath?.[2] && req.method === "GET" ? () => [] : sessionPath ? sessionReply(req.method ?? "", sessionPath[1]) : undefined)
      if (!reply) {
        res.writeHead(404, { ...cors, "Content-Type": "application/json" }).end(JSON.stringify({ name: "NotFoundError", data: { message: key } }))
        return
      }
      const text = Buffer.concat(chunks).toString()
      let body: unknown
      try {
        body = text ? JSON.parse(text) : undefined
      } catch {
        body = text
      }
      Promise.resolve(reply(directory, body, url)).then((value) => {
        if (value instanceof RawReply) {
          res.writeHead(value.status, { ...cors, "Content-Type": value.type }).end(Buffer.from(value.bytes))
          return
        }
        const status = value instanceof Reply ? value.status : 200
        const payload = value instanceof Reply ? value.body : value
        res.writeHead(status, { ...cors, "Content-Type": "application/json" }).end(JSON.stringify(payload ?? true))
      })
    })
  })
  await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve))
  const { port } = server.address() as AddressInfo
  return {
    url: `http://127.0.0.1:${port}`,
    seen,
    /** Requests other than the page's start-up reads and the event stream. */
    handover: () => seen.filter((r) => r.path === "/auth/zentil-backend" || r.path === "/global/dispose"),
    /** A session made on the server, announced on the event stream as the real server does. */
    createSession(directory: string, id: string, title: string, options: { parentID?: string; updated?: number } = {}) {
      const info = { ...SESSION(id, directory, title), ...(options.parentID ? { parentID: options.parentID } : {}) }
      if (options.updated !== undefined) info.time.updated = options.updated
      sessions.push(info)
      emit(directory, { type: "session.created", properties: { info } })
    },
    /** Replaces or adds the reply to "METHOD /path" (":name" matches one segment). */
    handle(key: string, reply: (directory: string, request: { url: URL; body: unknown }) => unknown) {
      replies[key] = (directory, body, url) => reply(directory, { url, body })
    },
    /**
     * Sets the reply of "METHOD /path" (":name" matches one segment), or, given a method and a pattern,
     * a reply for matching paths tried before the table (for example a session's messages).
     */
    route(key: string, reply: RegExp | Route, handler?: RouteHandler) {
      if (reply instanceof RegExp) routes.unshift([key, reply, handler!])
      else replies[key] = reply
    },
    /** An event on the stream for a directory: a whole payload, or its type and properties. */
    emit(directory: string | undefined, payload: unknown, properties?: unknown) {
      emit(directory, typeof payload === "string" ? { type: payload, properties } : payload)
    },
    /** Adds a stored session without announcing it. */
    addSession(directory: string, id: string, title: string) {
      const info = SESSION(id, directory, title)
      sessions.push(info)
      return info
    },
    close: () =>
      new Promise<void>((resolve) => {
        for (const stream of streams) stream.end()
        server.closeAllConnections()
        server.close(() => resolve())
      }),
  }
}
