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
