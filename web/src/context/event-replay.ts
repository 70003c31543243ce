// Loads that race the event stream. A reply may have been made before events the page has
// already applied, so storing it as it stands would drop a session created meanwhile, bring back
// a deleted one or an old title. While a load runs, the events of its directory are kept; they
// are applied again over the reply before it is stored. Events are delivered in the server's
// order, so the last event about a record is never older than the reply.
import type { EventPayload } from "../client/events"
import { applyDirectoryEvent, applyGlobalEvent } from "./global-sync-events"
import { emptyChild, type ChildState, type GlobalState } from "./global-sync-types"

export interface Loaded<T> {
  value: T
  /** Events of the directory that arrived while the load ran, in delivery order. */
  seen: EventPayload[]
}

/** Runs a load of a directory ("global" for server-wide data) and hands back what arrived meanwhile. */
export type During = <T>(directory: string, load: () => Promise<T>) => Promise<Loaded<T>>

export function createEventLogs() {
  const open = new Map<string, Set<EventPayload[]>>()
  const during: During = async (directory, load) => {
    const seen: EventPayload[] = []
    let logs = open.get(directory)
    if (!logs) open.set(directory, (logs = new Set()))
    logs.add(seen)
    try {
      return { value: await load(), seen }
    } finally {
      logs.delete(seen)
      if (logs.size === 0 && open.get(directory) === logs) open.delete(directory)
    }
  }
  return {
    /** Every event the store applies passes here too. */
    note(directory: string, payload: EventPayload) {
      for (const log of open.get(directory) ?? []) log.push(payload)
    },
    during,
  }
}

/**
 * The reply as a scratch child store with the events applied over it. Only the fields the reply
 * filled are meaningful; the scratch keeps every session (no trimming), so the caller trims.
 */
export function replayDirectory(reply: Partial<ChildState>, seen: readonly EventPayload[], now: number): ChildState {
  const scratch: ChildState = { ...emptyChild(), limit: Number.POSITIVE_INFINITY, ...reply }
  for (const payload of seen) applyDirectoryEvent(scratch, payload, now)
  return scratch
}

export function replayGlobal(reply: Pick<GlobalState, "project">, seen: readonly EventPayload[]): Pick<GlobalState, "project"> {
  const scratch = { project: [...reply.project] }
  for (const payload of seen) applyGlobalEvent(scratch, payload)
  return scratch
}
