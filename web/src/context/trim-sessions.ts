// Keeps a directory's session list small: the newest `limit` top-level
// sessions, up to 50 other recently active ones, and the sub-sessions that
// still matter.
import type { PermissionRequest, Session } from "../client/types"

export const RECENT_WINDOW_MS = 4 * 60 * 60 * 1000
export const RECENT_MAX = 50

export const sessionUpdatedAt = (s: Session): number => s.time?.updated ?? s.time?.created ?? 0

/** More recently updated first; equal times by id. */
export function compareSessionRecent(a: Session, b: Session): number {
  const diff = sessionUpdatedAt(b) - sessionUpdatedAt(a)
  if (diff !== 0) return diff
  return a.id < b.id ? -1 : a.id > b.id ? 1 : 0
}

export const byId = <T extends { id: string }>(a: T, b: T) => (a.id < b.id ? -1 : a.id > b.id ? 1 : 0)

export function takeRecentSessions(list: readonly Session[], max: number, cutoff: number): Session[] {
  const seen = new Set<string>()
  const result: Session[] = []
  for (const session of list) {
    if (!session?.id || seen.has(session.id)) continue
    seen.add(session.id)
    if (sessionUpdatedAt(session) <= cutoff) continue
    let index = result.findIndex((kept) => compareSessionRecent(session, kept) < 0)
    if (index === -1) index = result.length
    result.splice(index, 0, session)
    if (result.length > max) result.pop()
  }
  return result
}

export function trimSessions(
  sessions: readonly Session[],
  limit: number,
  permission: Record<string, readonly PermissionRequest[] | undefined>,
  now: number = Date.now(),
): Session[] {
  const cutoff = now - RECENT_WINDOW_MS
  const live = sessions.filter((s) => s?.id && !s.time?.archived).sort(byId)
  const roots = live.filter((s) => !s.parentID)
  const children = live.filter((s) => s.parentID)
  const head = roots.slice(0, Math.max(0, limit))
  const recent = takeRecentSessions(roots.slice(Math.max(0, limit)), RECENT_MAX, cutoff)
  const keptRoots = [...head, ...recent]
  const keptIds = new Set(keptRoots.map((s) => s.id))
  const keep = (s: Session) =>
    keptIds.has(s.parentID!) || (permission[s.id]?.length ?? 0) > 0 || sessionUpdatedAt(s) > cutoff
  // A kept sub-session keeps its own sub-sessions too, so repeat until nothing changes.
  let pending = children
  for (;;) {
    const next = pending.filter((s) => !keep(s))
    if (next.length === pending.length) break
    for (const s of pending) if (keep(s)) keptIds.add(s.id)
    pending = next
  }
  return live.filter((s) => keptIds.has(s.id))
}
