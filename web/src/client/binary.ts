// Binary search over arrays kept sorted by a text key (plain ordinal order).

export function search<T>(array: readonly T[], key: string, keyOf: (item: T) => string): { found: boolean; index: number } {
  let low = 0
  let high = array.length
  while (low < high) {
    const mid = (low + high) >>> 1
    const midKey = keyOf(array[mid])
    if (midKey === key) return { found: true, index: mid }
    if (midKey < key) low = mid + 1
    else high = mid
  }
  return { found: false, index: low }
}

export function insert<T>(array: T[], item: T, keyOf: (item: T) => string): T[] {
  const key = keyOf(item)
  let low = 0
  let high = array.length
  while (low < high) {
    const mid = (low + high) >>> 1
    if (keyOf(array[mid]) < key) low = mid + 1
    else high = mid
  }
  array.splice(low, 0, item)
  return array
}
