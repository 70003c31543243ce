// The once-per-folder safety notice: the folders whose notice was acknowledged.
export const SAFETY_KEY = "zentil_safety_confirmed_dirs"

export function getSafetyConfirmedDirs(storage: Pick<Storage, "getItem"> = localStorage): string[] {
  try {
    const value: unknown = JSON.parse(storage.getItem(SAFETY_KEY) ?? "[]")
    return Array.isArray(value) ? value.filter((x): x is string => typeof x === "string") : []
  } catch {
    return []
  }
}

export function markSafetyConfirmed(dirs: string | string[], storage: Pick<Storage, "getItem" | "setItem"> = localStorage) {
  const held = getSafetyConfirmedDirs(storage)
  const next = [...new Set([...held, ...(Array.isArray(dirs) ? dirs : [dirs])])]
  try {
    storage.setItem(SAFETY_KEY, JSON.stringify(next))
  } catch {
    // storage full or blocked: the notice shows again next time
  }
}

export const isSafetyConfirmed = (dir: string, storage?: Pick<Storage, "getItem">) => getSafetyConfirmedDirs(storage).includes(dir)

export interface SafetyGateOptions {
  /** Shows the notice; `confirm` is its button, `dismiss` runs when it goes away unconfirmed. */
  show: (confirm: () => void, dismiss: () => void) => void
  /** Takes the notice away after a confirmation. */
  close: () => void
  /** Opens the folders and, when asked, shows the first. */
  open: (dirs: string[], navigate: boolean) => void
  storage?: Pick<Storage, "getItem" | "setItem">
}

/**
 * Opening folders behind the notice: folders all confirmed before open at once; otherwise the
 * notice comes first and they open only through its button. Folders asked for while the notice
 * is up join it, so no request is lost behind a replaced notice.
 */
export function createSafetyGate(options: SafetyGateOptions) {
  let pending: { dirs: string[]; navigate: boolean } | undefined

  const confirm = () => {
    const held = pending
    pending = undefined
    options.close()
    if (!held) return
    markSafetyConfirmed(held.dirs, options.storage)
    options.open(held.dirs, held.navigate)
  }
  const dismiss = () => {
    pending = undefined
  }

  return {
    request(dirs: string[], navigate: boolean) {
      if (dirs.length === 0) return
      const confirmed = getSafetyConfirmedDirs(options.storage)
      if (dirs.every((dir) => confirmed.includes(dir))) return options.open(dirs, navigate)
      if (pending) {
        pending = { dirs: [...new Set([...pending.dirs, ...dirs])], navigate: pending.navigate || navigate }
        return
      }
      pending = { dirs, navigate }
      options.show(confirm, dismiss)
    },
    confirm,
    /** The folders waiting for the notice, if it is up. */
    pending: () => pending?.dirs,
  }
}
