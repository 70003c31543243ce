// The page-wide budget of loaded file contents: recency-ordered sizes, at most 40 files and
// 20 MiB. Eviction drops the least recently used contents first, never the files being kept.
import type { FileContent } from "../../client/types"

export const MAX_ENTRIES = 40
export const MAX_BYTES = 20 * 1024 * 1024

export function approxBytes(content: FileContent | undefined): number {
  if (!content) return 0
  const patch = (content.patch?.hunks ?? []).reduce((sum, h) => sum + h.lines.reduce((s, l) => s + l.length, 0), 0)
  return 2 * ((content.content?.length ?? 0) + (content.diff?.length ?? 0) + patch)
}

export class ContentBudget {
  private readonly sizes = new Map<string, number>()

  constructor(
    private readonly maxEntries = MAX_ENTRIES,
    private readonly maxBytes = MAX_BYTES,
  ) {}

  has(path: string) {
    return this.sizes.has(path)
  }

  get size() {
    return this.sizes.size
  }

  total() {
    let sum = 0
    for (const s of this.sizes.values()) sum += s
    return sum
  }

  /** Moves the path to the most recent end; unknown paths without a size are ignored. */
  touch(path: string, size?: number) {
    if (!this.sizes.has(path) && size === undefined) return
    const held = this.sizes.get(path)
    this.sizes.delete(path)
    this.sizes.set(path, size ?? held ?? 0)
  }

  /** Removes least recent entries until within the limits; returns the paths whose contents must go. */
  evict(keep: ReadonlySet<string>): string[] {
    const dropped: string[] = []
    while (this.sizes.size > this.maxEntries || this.total() > this.maxBytes) {
      const oldest = this.sizes.keys().next().value as string
      if (keep.has(oldest)) {
        this.touch(oldest)
        if (this.sizes.size <= keep.size) break
        continue
      }
      this.sizes.delete(oldest)
      dropped.push(oldest)
    }
    return dropped
  }

  /** Forgets one path (its contents were dropped). */
  remove(path: string) {
    this.sizes.delete(path)
  }

  clear() {
    this.sizes.clear()
  }

  keys() {
    return [...this.sizes.keys()]
  }
}
