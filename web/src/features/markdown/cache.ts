// Rendered Markdown by key, least recently used out first: at most 200 entries holding at most
// 4 million characters of HTML between them (a long answer renders to a megabyte or more). An
// entry larger than that whole budget is not kept.
export const CACHE_LIMIT = 200
export const CACHE_CHARS = 4_000_000

export interface CacheEntry {
  hash: string
  html: string
}

const entries = new Map<string, CacheEntry>()
let chars = 0

const drop = (key: string) => {
  const entry = entries.get(key)
  if (!entry) return
  entries.delete(key)
  chars -= entry.html.length
}

export const renderCache = {
  get(key: string, hash: string): string | undefined {
    const entry = entries.get(key)
    if (!entry || entry.hash !== hash) return undefined
    entries.delete(key)
    entries.set(key, entry)
    return entry.html
  },
  set(key: string, entry: CacheEntry) {
    drop(key)
    if (entry.html.length > CACHE_CHARS) return
    entries.set(key, entry)
    chars += entry.html.length
    while (entries.size > CACHE_LIMIT || chars > CACHE_CHARS) drop(entries.keys().next().value as string)
  },
  size: () => entries.size,
  /** Characters of HTML held. */
  chars: () => chars,
  has: (key: string) => entries.has(key),
  clear: () => {
    entries.clear()
    chars = 0
  },
}
