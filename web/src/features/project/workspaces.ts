// Workspaces of a git project: their displayed order, its upkeep, labels, and the readiness
// registry shared with the session page's prompt.

import { createSignal } from "solid-js"

export const trimSeparators = (directory: string) => directory.replace(/[/\\]+$/, "") || directory

/**
 * The displayed order: the root, then its sandboxes, with a stored order applied, and the route's
 * directory as an extra entry while it is a workspace the server does not list yet.
 */
export function workspaceIds(input: {
  root: string
  sandboxes: readonly string[]
  stored?: readonly string[]
  extra?: string
  pending?: (directory: string) => boolean
}): string[] {
  const base = [input.root, ...input.sandboxes.filter((s) => s !== input.root)]
  const extra = input.extra && !base.includes(input.extra) ? input.extra : undefined
  if (!input.stored) return extra ? [...base, extra] : base
  const stored = input.stored
  const extraPending = extra !== undefined && (input.pending?.(extra) ?? false)
  const out = [input.root]
  if (extraPending) out.push(extra)
  for (const b of base) if (b !== input.root && !stored.includes(b)) out.push(b)
  for (const s of stored) if (s !== input.root && base.includes(s) && !out.includes(s)) out.push(s)
  if (extra !== undefined && !extraPending) out.push(extra)
  return out
}

/** The order to store for a project, or undefined when the stored one is still right. */
export function upkeepOrder(root: string, sandboxes: readonly string[], stored: readonly string[] | undefined): string[] | undefined {
  const base = [root, ...sandboxes.filter((s) => s !== root)]
  if (!stored) return base
  const fresh = base.filter((s) => s !== root && !stored.includes(s))
  const kept = stored.filter((s) => s !== root && base.includes(s))
  const next = [root, ...fresh, ...kept.filter((s) => !fresh.includes(s))]
  const same = next.length === stored.length && next.every((x, i) => x === stored[i])
  return same ? undefined : next
}

/** The order with `moved` placed at the position of `over`. */
export function moveWorkspace(order: readonly string[], moved: string, over: string): string[] {
  const from = order.indexOf(moved)
  const to = order.indexOf(over)
  if (from === -1 || to === -1 || from === to) return [...order]
  const next = [...order]
  next.splice(from, 1)
  next.splice(to, 0, moved)
  return next
}

/** A new workspace goes right after the root. */
export function placeAfterRoot(order: readonly string[], root: string, directory: string): string[] {
  return [root, directory, ...order.filter((d) => d !== root && d !== directory)]
}

export function workspaceLabel(input: {
  directory: string
  names: Record<string, string>
  branchNames?: Record<string, Record<string, string>>
  projectID?: string
  branch?: string
}): string {
  const named = input.names[trimSeparators(input.directory)] ?? input.names[input.directory]
  if (named) return named
  const byBranch = input.projectID && input.branch ? input.branchNames?.[input.projectID]?.[input.branch] : undefined
  if (byBranch) return byBranch
  if (input.branch) return input.branch
  return lastSegment(input.directory)
}

export const lastSegment = (path: string) => trimSeparators(path).split(/[/\\]/).pop() || path

// ---- readiness ----

export type Readiness = { status: "pending" } | { status: "ready" } | { status: "failed"; message: string }

export function createReadinessRegistry() {
  const entries = new Map<string, Readiness>()
  // Reads are reactive: a component showing an entry follows its changes.
  const [version, bump] = createSignal(0)
  const waiters = new Map<string, { promise: Promise<Readiness>; resolve: (entry: Readiness) => void }>()
  const settle = (directory: string, entry: Readiness) => {
    const key = trimSeparators(directory)
    entries.set(key, entry)
    bump((n) => n + 1)
    const waiter = waiters.get(key)
    waiters.delete(key)
    waiter?.resolve(entry)
  }
  return {
    get: (directory: string) => {
      version()
      return entries.get(trimSeparators(directory))
    },
    pending(directory: string) {
      const key = trimSeparators(directory)
      const held = entries.get(key)
      if (held && held.status !== "pending") return
      entries.set(key, { status: "pending" })
      bump((n) => n + 1)
    },
    ready: (directory: string) => settle(directory, { status: "ready" }),
    failed: (directory: string, message: string) => settle(directory, { status: "failed", message }),
    wait(directory: string): Promise<Readiness | undefined> {
      const key = trimSeparators(directory)
      const held = entries.get(key)
      if (!held || held.status !== "pending") return Promise.resolve(held)
      let waiter = waiters.get(key)
      if (!waiter) {
        let resolve!: (entry: Readiness) => void
        const promise = new Promise<Readiness>((r) => (resolve = r))
        waiters.set(key, (waiter = { promise, resolve }))
      }
      return waiter.promise
    },
  }
}

/** The page's registry, read by the prompt of the session page too. */
export const workspaceReadiness = createReadinessRegistry()
