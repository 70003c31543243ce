// The session page's window on one directory's synced store: loads what the
// events alone do not deliver (a session outside the trimmed list, message
// history in pages, file changes and to-dos).
import { batch } from "solid-js"
import { createStore, produce, reconcile, unwrap } from "solid-js/store"
import { search } from "../client/binary"
import { retry } from "../client/retry"
import type { AgentryClient } from "../client/sdk"
import type { Message, Part } from "../client/types"
import { replayDirectory, type During, type Loaded } from "./event-replay"
import { upsertById } from "./global-sync-events"
import type { GlobalSyncStore } from "./global-sync-store"
import { byId } from "./trim-sessions"
import { afterFrameAlone } from "../ui/frame-turns"

export const PAGE_SIZE = 400
/**
 * Messages asked for first when nothing of a session is held: enough for the page's window of
 * recent turns, so it paints before the rest of the page of history is loaded.
 */
export const FIRST_PAGE = 80
/**
 * Sessions shown before the current one whose messages stay held, so going back is instant;
 * the messages, parts, file changes and to-dos of sessions shown earlier are dropped (they are
 * loaded again when the session is shown again).
 */
export const KEPT_SESSIONS = 3

interface HistoryMeta {
  limit?: number
  complete?: boolean
  loading?: boolean
}

export interface OptimisticMessage {
  sessionID: string
  messageID: string
  agent?: string
  model?: { providerID: string; modelID: string }
  parts: Part[]
}

export function limitFor(held: number): number {
  return held <= PAGE_SIZE ? PAGE_SIZE : Math.ceil(held / PAGE_SIZE) * PAGE_SIZE
}

/**
 * Stores a page of a session's messages with their parts, with the events that arrived while it
 * loaded applied over it (see event-replay). `amend` may add to the messages before they are
 * stored. Nothing is stored when those events deleted the session. Answers how many messages the
 * page held.
 */
export function storeMessages(
  set: ReturnType<GlobalSyncStore["child"]>[1],
  sessionID: string,
  reply: readonly { info: Message; parts?: Part[] }[],
  seen: Loaded<unknown>["seen"],
  now: number,
  amend?: (messages: Message[]) => void,
) {
  const items = reply.filter((item) => item?.info?.id)
  const current = replayDirectory(
    {
      message: { [sessionID]: items.map((item) => item.info).sort(byId) },
      part: Object.fromEntries(items.map((item) => [item.info.id, (item.parts ?? []).filter((p) => p?.id).sort(byId)])),
    },
    seen,
    now,
  )
  // Gone when the session was deleted meanwhile; the store has dropped it already.
  const messages = current.message[sessionID]
  if (!messages) return items.length
  amend?.(messages)
  batch(() => {
    set("message", sessionID, reconcile(messages, { key: "id" }))
    for (const item of items) {
      const parts = current.part[item.info.id]
      if (parts) set("part", item.info.id, reconcile(parts, { key: "id" }))
    }
  })
  return items.length
}

/** Messages the sidebar's prefetch of a session loads. */
export const PREFETCH_LIMIT = 200

/**
 * The sidebar's prefetch of a session's messages (see features/sidebar/prefetch): a page loaded
 * and stored as a history load stores it, unless the session's messages arrived meanwhile (it
 * was opened, or its own events started its list): those are newer than the reply.
 */
export function messagePrefetch(sync: Pick<GlobalSyncStore, "child" | "during" | "sdkFor">, now: () => number = () => Date.now()) {
  const held = (directory: string, sessionID: string) => sync.child(directory, { bootstrap: false })[0].message[sessionID] !== undefined
  return {
    loaded: held,
    fetch: async (directory: string, sessionID: string) => {
      const load = () => retry(() => sync.sdkFor(directory).session.messages({ sessionID, limit: PREFETCH_LIMIT }))
      const { value, seen } = await sync.during(directory, load)
      return { value: value.data ?? [], seen }
    },
    store: (directory: string, sessionID: string, { value, seen }: Loaded<{ info: Message; parts?: Part[] }[]>) => {
      if (held(directory, sessionID)) return
      storeMessages(sync.child(directory, { bootstrap: false })[1], sessionID, value, seen, now())
    },
  }
}

export function createDirectorySyncStore(options: {
  directory: string
  client: AgentryClient
  sync: Pick<GlobalSyncStore, "child" | "data"> & { during?: During }
  now?: () => number
  /** Runs the rest of a first load once the page has had a chance to paint what arrived. */
  later?: (run: () => void) => void
  /** Runs the store of a page of history for a session already shown, in a frame of its own. */
  settle?: (run: () => void) => void
}) {
  const { directory, client } = options
  const now = options.now ?? (() => Date.now())
  const later = options.later ?? afterNextFrame
  const settle = options.settle ?? ((run: () => void) => void afterFrameAlone(run))
  // Replies are stored with the events that arrived while they were loading applied over them.
  const during: During = options.sync.during ?? (async (_directory, load) => ({ value: await load(), seen: [] }))
  const [data, set] = options.sync.child(directory)
  const [meta, setMeta] = createStore<Record<string, HistoryMeta>>({})
  const keyFor = (sessionID: string) => `${directory}\n${sessionID}`
  const syncs = new Map<string, Promise<void>>()
  const diffs = new Map<string, Promise<void>>()
  const todos = new Map<string, Promise<void>>()
  // Messages shown before the server confirmed them; a history load made before them keeps them.
  const optimistic = new Set<string>()

  // Sessions shown, least recent first; the last one is on screen while `onScreen` is set.
  const shown: string[] = []
  let onScreen = false

  /** Drops what is held of an idle session that is out of view; false while it is busy or loading. */
  function release(sessionID: string): boolean {
    const key = keyFor(sessionID)
    const status = data.session_status[sessionID]?.type
    if ((status && status !== "idle") || syncs.has(key) || meta[key]?.loading) return false
    const messages = data.message[sessionID]
    batch(() => {
      setMeta(
        produce((draft) => {
          delete draft[key]
        }),
      )
      set(
        produce((draft) => {
          for (const m of messages ?? []) {
            optimistic.delete(m.id)
            delete draft.part[m.id]
          }
          delete draft.message[sessionID]
          delete draft.session_diff[sessionID]
          delete draft.todo[sessionID]
        }),
      )
    })
    return true
  }

  function releaseStale() {
    const kept = KEPT_SESSIONS + (onScreen ? 1 : 0)
    for (let i = shown.length - kept - 1; i >= 0; i--) if (release(shown[i])) shown.splice(i, 1)
  }

  const getSession = (sessionID: string) => {
    const { found, index } = search(data.session, sessionID, (s) => s.id)
    return found ? data.session[index] : undefined
  }

  async function loadMessages(sessionID: string, limit: number) {
    const key = keyFor(sessionID)
    if (meta[key]?.loading) return
    setMeta(key, { ...meta[key], loading: true })
    try {
      // More of a session already shown waits for a frame that no other heavy work took (the
      // page filling in its first turns), with the events of the wait still applied over it.
      const shown = data.message[sessionID] !== undefined
      const { value: reply, seen } = await during(directory, async () => {
        const reply = await retry(() => client.session.messages({ sessionID, limit }))
        if (shown) await new Promise<void>((done) => settle(done))
        return reply
      })
      batch(() => {
        const count = storeMessages(set, sessionID, reply.data ?? [], seen, now(), (messages) => {
          for (const held of data.message[sessionID] ?? [])
            if (optimistic.has(held.id) && !search(messages, held.id, (m) => m.id).found) upsertById(messages, unwrap(held))
        })
        setMeta(key, { limit, complete: count < limit })
      })
    } finally {
      setMeta(key, "loading", false)
    }
  }

  function shared(map: Map<string, Promise<void>>, key: string, run: () => Promise<void>): Promise<void> {
    const running = map.get(key)
    if (running) return running
    const promise = run().finally(() => map.delete(key))
    map.set(key, promise)
    return promise
  }

  const session = {
    get: getSession,

    addOptimisticMessage(input: OptimisticMessage) {
      const message: Message = {
        id: input.messageID,
        sessionID: input.sessionID,
        role: "user",
        time: { created: now() },
        agent: input.agent,
        model: input.model,
      }
      const parts = input.parts.filter((p) => p?.id).sort(byId)
      optimistic.add(input.messageID)
      set(
        produce((draft) => {
          upsertById((draft.message[input.sessionID] ??= []), message)
          draft.part[input.messageID] = parts
        }),
      )
    },

    sync(sessionID: string): Promise<void> {
      const key = keyFor(sessionID)
      const inList = () => getSession(sessionID) !== undefined
      const hasMessages = () => data.message[sessionID] !== undefined && meta[key]?.limit !== undefined
      if (inList() && hasMessages()) return Promise.resolve()
      return shared(syncs, key, async () => {
        const held = data.message[sessionID]
        const limit = meta[key]?.limit ?? limitFor(held?.length ?? 0)
        // Nothing held: the newest messages first, the rest of the page after they are shown.
        const first = held === undefined && meta[key]?.limit === undefined && limit > FIRST_PAGE
        await Promise.all([
          inList()
            ? undefined
            : during(directory, () => retry(() => client.session.get({ sessionID }))).then(({ value: reply, seen }) => {
                const info = reply.data
                if (!info?.id) return
                // A session deleted or archived meanwhile stays out.
                const current = replayDirectory({ session: [info] }, seen, now()).session.find((s) => s.id === sessionID)
                if (current) set(produce((draft) => upsertById(draft.session, current)))
              }),
          hasMessages() ? undefined : loadMessages(sessionID, first ? FIRST_PAGE : limit),
        ])
        if (first && meta[key]?.limit === FIRST_PAGE && !meta[key]?.complete)
          later(() => void loadMessages(sessionID, limit).catch(() => {}))
      })
    },

    /**
     * The session on screen (none: the page shows no session). Sessions shown earlier than the
     * last `KEPT_SESSIONS` before it give up what the store holds of them; a busy one is kept
     * until a later call finds it idle.
     */
    show(sessionID: string | undefined) {
      if (sessionID !== undefined) {
        const at = shown.indexOf(sessionID)
        if (at >= 0) shown.splice(at, 1)
        shown.push(sessionID)
      }
      onScreen = sessionID !== undefined
      releaseStale()
    },

    diff(sessionID: string): Promise<void> {
      if (data.session_diff[sessionID] !== undefined) return Promise.resolve()
      return shared(diffs, keyFor(sessionID), async () => {
        const { value: reply, seen } = await during(directory, () => retry(() => client.session.diff({ sessionID })))
        const current = replayDirectory({ session_diff: { [sessionID]: reply.data ?? [] } }, seen, now()).session_diff
        if (current[sessionID]) set("session_diff", sessionID, reconcile(current[sessionID], { key: "file" }))
      })
    },

    todo(sessionID: string): Promise<void> {
      if (data.todo[sessionID] !== undefined) return Promise.resolve()
      return shared(todos, keyFor(sessionID), async () => {
        const { value: reply, seen } = await during(directory, () => retry(() => client.session.todo({ sessionID })))
        const current = replayDirectory({ todo: { [sessionID]: reply.data ?? [] } }, seen, now()).todo
        if (current[sessionID]) set("todo", sessionID, reconcile(current[sessionID], { key: "id" }))
      })
    },

    history: {
      more(sessionID: string): boolean {
        const m = meta[keyFor(sessionID)]
        return data.message[sessionID] !== undefined && m?.limit !== undefined && !m.complete
      },
      loading(sessionID: string): boolean {
        return meta[keyFor(sessionID)]?.loading === true
      },
      async loadMore(sessionID: string, count = PAGE_SIZE): Promise<void> {
        const m = meta[keyFor(sessionID)]
        if (m?.loading || m?.complete) return
        await loadMessages(sessionID, (m?.limit ?? PAGE_SIZE) + count)
      },
    },
  }

  return {
    data,
    set,
    status: () => data.status,
    ready: () => data.status !== "loading",
    project: () => options.sync.data.project.find((p) => p.id === data.project),
    directory: () => data.path.directory,
    absolute: (path: string) => `${data.path.directory}/${path}`.replace("//", "/"),
    session,
  }
}

function afterNextFrame(run: () => void) {
  if (typeof requestAnimationFrame !== "function") return void setTimeout(run, 0)
  requestAnimationFrame(() => setTimeout(run, 0))
}

export type DirectorySync = ReturnType<typeof createDirectorySyncStore>
