// Folding of the server's events into the synced store. The functions mutate
// the state they are given, so they run inside one `produce` per flush in the
// page and on plain objects in tests.
import type { Part, Session } from "../client/types"
import { search } from "../client/binary"
import type { EventPayload } from "../client/events"
import type { ChildState, GlobalState } from "./global-sync-types"
import { trimSessions } from "./trim-sessions"
import { partDelta } from "./event-queue"

const idOf = (x: { id: string }) => x.id

/** Inserts or replaces by id in a list sorted by id. */
export function upsertById<T extends { id: string }>(list: T[], item: T): void {
  const { found, index } = search(list, item.id, idOf)
  if (found) list[index] = item
  else list.splice(index, 0, item)
}

export function removeById<T extends { id: string }>(list: T[] | undefined, id: string): boolean {
  if (!list) return false
  const { found, index } = search(list, id, idOf)
  if (found) list.splice(index, 1)
  return found
}

/** A list as the server sent it, merged into the held one by `key` (order of the new list). */
export function mergeBy<T>(held: T[] | undefined, next: T[], key: (x: T) => string): T[] {
  if (!held) return [...next]
  const old = new Map(held.map((x) => [key(x), x]))
  return next.map((x) => {
    const prev = old.get(key(x))
    return prev !== undefined && JSON.stringify(prev) === JSON.stringify(x) ? prev : x
  })
}

export function cleanupSessionCaches(child: ChildState, sessionID: string): void {
  const holds =
    sessionID in child.message ||
    sessionID in child.session_diff ||
    sessionID in child.todo ||
    sessionID in child.permission ||
    sessionID in child.question ||
    sessionID in child.session_status
  if (!holds) return
  for (const message of child.message[sessionID] ?? []) delete child.part[message.id]
  delete child.message[sessionID]
  delete child.session_diff[sessionID]
  delete child.todo[sessionID]
  delete child.permission[sessionID]
  delete child.question[sessionID]
  delete child.session_status[sessionID]
}

function insertAndTrim(child: ChildState, session: Session, now: number): void {
  const list = [...child.session]
  upsertById(list, session)
  child.session = trimSessions(list, child.limit, child.permission, now)
}

/** Removes a pending request; looks through every session when the event names none or another. */
function removeRequest<T extends { id: string }>(lists: Record<string, T[]>, sessionID: string | undefined, requestID: string) {
  if (sessionID && removeById(lists[sessionID], requestID)) return
  for (const list of Object.values(lists)) if (removeById(list, requestID)) return
}

export type GlobalEffect = "refresh" | undefined

export function applyGlobalEvent(state: Pick<GlobalState, "project">, payload: EventPayload): GlobalEffect {
  switch (payload.type) {
    case "global.disposed":
      return "refresh"
    case "project.updated": {
      const project = payload.properties
      if (project?.id) upsertById(state.project, project)
      return undefined
    }
  }
  return undefined
}

/** What the store must do beyond the state change. */
export type DirectoryEffect =
  | { kind: "bootstrap" }
  | { kind: "lsp" }
  | { kind: "vcs"; branch: { branch?: string } }
  /** A streamed delta did not continue the held text, or a part came without its large fields: the message's parts must be fetched. */
  | { kind: "part"; sessionID: string; messageID: string }
  | undefined

/**
 * Applies a streamed text delta to the part list. A delta must continue (or overlap) the text
 * held; one that starts past its end is dropped and reported, so the part is fetched.
 */
function applyPartDelta(list: Part[], part: Part, delta: string, offset: number): boolean {
  const { found, index } = search(list, part.id, idOf)
  const held = found ? list[index].text : undefined
  if (!found || typeof held !== "string") {
    if (offset !== 0) return false
    list.splice(index, found ? 1 : 0, { ...part, text: delta })
    return true
  }
  if (offset > held.length) return false
  // Text the page already holds (a fetch or complete record ran ahead of the stream).
  if (offset + delta.length <= held.length) return true
  list[index] = { ...part, text: offset === held.length ? held + delta : held.slice(0, offset) + delta }
  return true
}

/**
 * A message's parts as fetched after a gap, merged into what is held: streamed text only grows,
 * so a held text longer than the fetched one (deltas applied meanwhile) is kept.
 */
export function mergeFetchedParts(child: ChildState, messageID: string, fetched: Part[]): void {
  const list = (child.part[messageID] ??= [])
  for (const part of fetched) {
    if (!part?.id) continue
    const { found, index } = search(list, part.id, idOf)
    const held = found ? list[index].text : undefined
    const text = part.text
    if (typeof held === "string" && typeof text === "string" && held.length > text.length && held.startsWith(text)) continue
    upsertById(list, part)
  }
}

export function applyDirectoryEvent(child: ChildState, payload: EventPayload, now: number = Date.now()): DirectoryEffect {
  switch (payload.type) {
    case "server.instance.disposed":
      return { kind: "bootstrap" }
    case "session.created": {
      const info = payload.properties?.info
      if (!info?.id) return
      const { found, index } = search(child.session, info.id, idOf)
      if (found) {
        child.session[index] = info
        return
      }
      insertAndTrim(child, info, now)
      if (!info.parentID) child.sessionTotal += 1
      return
    }
    case "session.updated": {
      const info = payload.properties?.info
      if (!info?.id) return
      if (info.time?.archived) {
        const removed = removeById(child.session, info.id)
        cleanupSessionCaches(child, info.id)
        if (removed && !info.parentID) child.sessionTotal = Math.max(0, child.sessionTotal - 1)
        return
      }
      const { found, index } = search(child.session, info.id, idOf)
      if (found) child.session[index] = info
      else insertAndTrim(child, info, now)
      return
    }
    case "session.deleted": {
      const info = payload.properties?.info
      if (!info?.id) return
      removeById(child.session, info.id)
      cleanupSessionCaches(child, info.id)
      if (!info.parentID) child.sessionTotal = Math.max(0, child.sessionTotal - 1)
      return
    }
    case "session.diff": {
      const { sessionID, diff } = payload.properties
      child.session_diff[sessionID] = mergeBy(child.session_diff[sessionID], diff ?? [], (d) => d.file)
      return
    }
    case "todo.updated": {
      const { sessionID, todos } = payload.properties
      child.todo[sessionID] = mergeBy(child.todo[sessionID], todos ?? [], (t) => t.id)
      return
    }
    case "session.status":
      child.session_status[payload.properties.sessionID] = payload.properties.status
      return
    case "message.updated": {
      const info = payload.properties?.info
      if (!info?.id) return
      const list = (child.message[info.sessionID] ??= [])
      upsertById(list, info)
      return
    }
    case "message.removed": {
      const { sessionID, messageID } = payload.properties
      removeById(child.message[sessionID], messageID)
      delete child.part[messageID]
      return
    }
    case "message.part.updated": {
      const p = payload.properties
      const part = p?.part
      if (!part?.id) return
      // Too large for the stream, the record came without its large fields: fetch the message.
      if ("truncated" in p && p.truncated === true) return { kind: "part", sessionID: part.sessionID ?? "", messageID: part.messageID }
      const d = partDelta(payload)
      if (!d) {
        upsertById((child.part[part.messageID] ??= []), part)
        return
      }
      const list = child.part[part.messageID] ?? []
      if (!applyPartDelta(list, part, d.delta, d.offset)) {
        return { kind: "part", sessionID: part.sessionID ?? "", messageID: part.messageID }
      }
      if (!(part.messageID in child.part)) child.part[part.messageID] = list
      return
    }
    case "message.part.removed": {
      const { messageID, partID } = payload.properties
      const list = child.part[messageID]
      removeById(list, partID)
      if (list && list.length === 0) delete child.part[messageID]
      return
    }
    case "vcs.branch.updated": {
      const branch = { branch: payload.properties?.branch }
      child.vcs = branch
      return { kind: "vcs", branch }
    }
    case "permission.asked": {
      const request = payload.properties
      if (!request?.id || !request.sessionID) return
      upsertById((child.permission[request.sessionID] ??= []), request)
      return
    }
    case "permission.replied":
      removeRequest(child.permission, payload.properties.sessionID, payload.properties.requestID)
      return
    case "question.asked": {
      const request = payload.properties
      if (!request?.id || !request.sessionID) return
      upsertById((child.question[request.sessionID] ??= []), request)
      return
    }
    case "question.replied":
    case "question.rejected":
      removeRequest(child.question, payload.properties.sessionID, payload.properties.requestID)
      return
    case "lsp.updated":
      return { kind: "lsp" }
  }
  return undefined
}
