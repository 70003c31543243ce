// Auto-accept of edit permissions per session and directory: the persisted switch, answering
// pending edits when it is switched on and every new edit request while it is on.
import { produce, type SetStoreFunction } from "solid-js/store"
import type { PermissionRequest } from "../../client/types"
import { acceptKey, createRespondedSet, shouldAutoAccept } from "./permission-rules"

export interface AutoAcceptState {
  autoAcceptEdits: Record<string, boolean>
}

export interface AutoAcceptDeps {
  state: AutoAcceptState
  setState: SetStoreFunction<AutoAcceptState>
  /** Sends "once" for a permission, with the directory. */
  respondOnce(permission: PermissionRequest, directory: string): Promise<unknown>
  listPending(directory: string): Promise<PermissionRequest[]>
  now?: () => number
}

export function createAutoAccept(deps: AutoAcceptDeps) {
  const responded = createRespondedSet(deps.now)

  const isAutoAccepting = (sessionID: string, directory: string) =>
    deps.state.autoAcceptEdits[acceptKey(sessionID, directory)] ?? deps.state.autoAcceptEdits[sessionID] ?? false

  const respondOnce = (permission: PermissionRequest, directory: string) => {
    const fresh = responded.record(permission.id)
    if (fresh) void deps.respondOnce(permission, directory).catch(() => responded.forget(permission.id))
    responded.prune()
  }

  const autoResponds = (permission: PermissionRequest, directory: string) =>
    shouldAutoAccept(permission.permission) && isAutoAccepting(permission.sessionID, directory)

  const setEntries = (sessionID: string, directory: string, on: boolean) =>
    // Deleting through produce: a returned object would be merged, keeping removed keys.
    deps.setState(
      "autoAcceptEdits",
      produce((map) => {
        delete map[sessionID]
        if (on) map[acceptKey(sessionID, directory)] = true
        else delete map[acceptKey(sessionID, directory)]
      }),
    )

  async function enableAutoAccept(sessionID: string, directory: string) {
    setEntries(sessionID, directory, true)
    const pending = await deps.listPending(directory).catch(() => [] as PermissionRequest[])
    for (const permission of pending) if (permission.sessionID === sessionID && shouldAutoAccept(permission.permission)) respondOnce(permission, directory)
  }

  const disableAutoAccept = (sessionID: string, directory: string) => setEntries(sessionID, directory, false)

  return {
    isAutoAccepting,
    autoResponds,
    enableAutoAccept,
    disableAutoAccept,
    toggleAutoAccept: (sessionID: string, directory: string) =>
      isAutoAccepting(sessionID, directory) ? (disableAutoAccept(sessionID, directory), Promise.resolve()) : enableAutoAccept(sessionID, directory),
    /** For every "permission.asked" event of the global stream. */
    onPermissionAsked(permission: PermissionRequest, directory: string) {
      if (autoResponds(permission, directory)) respondOnce(permission, directory)
    },
    responded,
  }
}

export type AutoAccept = ReturnType<typeof createAutoAccept>
