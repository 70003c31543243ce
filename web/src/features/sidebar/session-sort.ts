// The order of a project's session list and the sessions it shows.
import type { Session } from "../../client/types"

export const RECENT_MS = 60_000

const updatedAt = (s: Pick<Session, "time">) => s.time?.updated ?? s.time?.created ?? 0

/**
 * Recently updated sessions (within a minute) keep their id order at the top, so that a
 * session being worked on does not jump on every update; older ones follow, newest first.
 */
export function sortSessions(now: number) {
  return (a: Session, b: Session): number => {
    const ra = now - updatedAt(a) < RECENT_MS
    const rb = now - updatedAt(b) < RECENT_MS
    if (ra && rb) return a.id < b.id ? -1 : a.id > b.id ? 1 : 0
    if (ra) return -1
    if (rb) return 1
    return updatedAt(b) - updatedAt(a)
  }
}

/** The top-level, non-archived sessions of a directory, in list order. */
export function visibleSessions(sessions: readonly Session[], directory: string, now: number): Session[] {
  return sessions
    .filter((s) => s.directory === directory && !s.parentID && !s.time?.archived)
    .sort(sortSessions(now))
}

/** The session and all its descendants, following `parentID` transitively. */
export function withDescendants(sessions: readonly Session[], id: string): Set<string> {
  const gone = new Set([id])
  let grew = true
  while (grew) {
    grew = false
    for (const s of sessions)
      if (s.parentID && gone.has(s.parentID) && !gone.has(s.id)) {
        gone.add(s.id)
        grew = true
      }
  }
  return gone
}

/** Index to step to from `current` by `offset` with wrap-around; no current: first for +1, last for -1. */
export function stepIndex(length: number, current: number, offset: number): number | undefined {
  if (length === 0) return undefined
  if (current < 0) return offset > 0 ? 0 : length - 1
  return (((current + offset) % length) + length) % length
}

/** The nearest index in the direction of `offset` (wrapping) whose entry passes `unseen`. */
export function stepUnseen(length: number, current: number, offset: number, unseen: (index: number) => boolean): number | undefined {
  const dir = offset < 0 ? -1 : 1
  const start = current < 0 ? (dir > 0 ? -1 : length) : current
  for (let k = 1; k <= length; k++) {
    const i = (((start + dir * k) % length) + length) % length
    if (i === current) continue
    if (unseen(i)) return i
  }
  return undefined
}
