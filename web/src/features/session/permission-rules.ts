// When edits may be auto-accepted, and the de-duplicated record of automatic replies.

/** A rule asks for approval when it is anything but "allow" (string or per-pattern object). */
export function isNonAllowRule(rule: unknown): boolean {
  if (typeof rule === "string") return rule !== "allow"
  if (rule && typeof rule === "object" && !Array.isArray(rule)) return Object.values(rule).some((v) => v !== "allow")
  return false
}

/** Whether the project's `permission` configuration asks for approval of edits at all. */
export function hasAutoAcceptPermissionConfig(permission: unknown): boolean {
  if (permission === undefined || permission === null) return false
  if (typeof permission === "string") return permission !== "allow"
  if (typeof permission === "object" && !Array.isArray(permission)) {
    const p = permission as Record<string, unknown>
    return isNonAllowRule(p.edit) || isNonAllowRule(p.write)
  }
  return false
}

export const shouldAutoAccept = (kind: string) => kind === "edit"

/** base64url of the directory, "/", and the session. */
export function acceptKey(sessionID: string, directory: string): string {
  const bytes = new TextEncoder().encode(directory)
  let binary = ""
  for (const b of bytes) binary += String.fromCharCode(b)
  return btoa(binary).replace(/\+/g, "-").replace(/\//g, "_").replace(/=+$/, "") + "/" + sessionID
}

export const RESPONDED_LIMIT = 1000
const HOUR = 60 * 60 * 1000

/** Permission IDs answered automatically, oldest first; at most 1000, none older than an hour. */
export function createRespondedSet(now: () => number = Date.now) {
  const answered = new Map<string, number>()
  const prune = () => {
    const limit = now() - HOUR
    for (const [id, at] of answered) {
      if (at >= limit) break
      answered.delete(id)
    }
    while (answered.size > RESPONDED_LIMIT) answered.delete(answered.keys().next().value as string)
  }
  return {
    /** Records the ID; true when it was not recorded before (the caller should send). */
    record(id: string): boolean {
      const fresh = !answered.has(id)
      answered.delete(id)
      answered.set(id, now())
      return fresh
    },
    forget: (id: string) => void answered.delete(id),
    prune,
    size: () => answered.size,
    has: (id: string) => answered.has(id),
  }
}
