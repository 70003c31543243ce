// Query-string writing: arrays in exploded form style (a=1&a=2), objects in
// exploded deep-object style (a[b]=1), scalars as name=value.

export type QuerySerializer = (query: Record<string, unknown>) => string

const NESTED_ERROR =
  "Deeply-nested arrays/objects aren’t supported. Provide your own `querySerializer()` to handle these."

function scalarText(value: unknown): string {
  if (value instanceof Date) return value.toISOString()
  return String(value)
}

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value) && !(value instanceof Date)
}

export const defaultQuerySerializer: QuerySerializer = (query) => {
  const parts: string[] = []
  for (const [name, value] of Object.entries(query)) {
    if (value === undefined || value === null) continue
    if (Array.isArray(value)) {
      for (const item of value) {
        if (item === undefined || item === null) continue
        parts.push(`${name}=${encodeURIComponent(scalarText(item))}`)
      }
      continue
    }
    if (isRecord(value)) {
      for (const [key, inner] of Object.entries(value)) {
        if (inner === undefined || inner === null) continue
        if (Array.isArray(inner) || isRecord(inner)) throw new Error(NESTED_ERROR)
        parts.push(`${name}[${key}]=${encodeURIComponent(scalarText(inner))}`)
      }
      continue
    }
    parts.push(`${name}=${encodeURIComponent(scalarText(value))}`)
  }
  return parts.join("&")
}
