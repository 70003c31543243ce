// Rendered Markdown by key, at most 200 entries, least recently used out first.
export const CACHE_LIMIT = 200

export interface CacheEntry {
  hash: string
  html: string
}

const entries = new Map<string, CacheEntry>()

export const renderCache = {
  get(key: string, hash: string): string | undefined {
    const entry = entries.get(key)
    if (!entry || entry.hash !== hash) return undefined
    entries.delete(key)
    entries.set(key, entry)
    return entry.html
  },
  set(key: string, entry: CacheEntry) {
    entries.delete(key)
    entries.set(key, entry)
    while (entries.size > CACHE_LIMIT) entries.delete(entries.keys().next().value as string)
  },
  size: () => entries.size,
  has: (key: string) => entries.has(key),
  clear: () => entries.clear(),
}
