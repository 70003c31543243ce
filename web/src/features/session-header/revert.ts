// Which message undo and redo revert to, from the session's user messages
// (sorted by ID) and its current revert point.

const older = (id: string, than: string) => id < than

/** Undo's target: the last user message older than the revert point (or the last of all). */
export function undoTarget(userIDs: string[], revert: string | undefined): string | undefined {
  const candidates = revert ? userIDs.filter((id) => older(id, revert)) : userIDs
  return candidates[candidates.length - 1]
}

export type RedoStep = { kind: "unrevert"; active: string | undefined } | { kind: "revert"; messageID: string; active: string | undefined }

export function redoStep(userIDs: string[], revert: string): RedoStep {
  const next = userIDs.find((id) => id > revert)
  if (!next) {
    const notOlder = userIDs.filter((id) => !older(id, revert))
    return { kind: "unrevert", active: notOlder[notOlder.length - 1] }
  }
  const before = userIDs.filter((id) => id < next)
  return { kind: "revert", messageID: next, active: before[before.length - 1] }
}

/** The user message before `id`, the one made active after a step. */
export function previousUser(userIDs: string[], id: string): string | undefined {
  const before = userIDs.filter((x) => x < id)
  return before[before.length - 1]
}
