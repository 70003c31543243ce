// The changelog document behind the "what's new" dialog: a list of releases, newest first, each
// with highlight groups; only groups meant for the desktop app count. Anything that does not fit
// is skipped.

export interface Media {
  type: "image" | "video"
  src: string
  alt: string
}

export interface Highlight {
  title: string
  description: string
  media?: Media
}

export interface Release {
  tag: string
  highlights: Highlight[]
}

export const MAX_HIGHLIGHTS = 5

const isRecord = (value: unknown): value is Record<string, unknown> =>
  typeof value === "object" && value !== null && !Array.isArray(value)

const nonEmpty = (value: unknown): string | undefined =>
  typeof value === "string" && value.trim() !== "" ? value : undefined

/** Trimmed, less one leading "v" or "V". */
export function normalizeVersion(version: string): string {
  const text = version.trim()
  return text.startsWith("v") || text.startsWith("V") ? text.slice(1) : text
}

export function parseMedia(value: unknown, alt: string): Media | undefined {
  if (!isRecord(value) || typeof value.type !== "string") return undefined
  const type = value.type.toLowerCase()
  if (type !== "image" && type !== "video") return undefined
  const src = "src" in value && value.src !== undefined ? nonEmpty(value.src) : nonEmpty(value.url)
  if (!src) return undefined
  return { type, src, alt }
}

export function parseHighlight(value: unknown): Highlight | undefined {
  if (!isRecord(value)) return undefined
  const title = nonEmpty(value.title)
  const description = nonEmpty(value.description !== undefined ? value.description : value.shortDescription)
  if (!title || !description) return undefined
  const media = parseMedia(value.media, title)
  return media ? { title, description, media } : { title, description }
}

function releaseTag(value: Record<string, unknown>): string | undefined {
  for (const key of ["tag", "tag_name", "name"]) {
    const field = value[key]
    if (typeof field === "string" && field.trim() !== "") return field.trim()
    if (typeof field === "number" && Number.isFinite(field)) return String(field)
  }
  return undefined
}

export function parseRelease(value: unknown): Release | undefined {
  if (!isRecord(value)) return undefined
  const tag = releaseTag(value)
  if (!tag) return undefined
  const highlights: Highlight[] = []
  for (const group of Array.isArray(value.highlights) ? value.highlights : []) {
    if (!isRecord(group) || typeof group.source !== "string" || !group.source.toLowerCase().includes("desktop")) continue
    const items = Array.isArray(group.items) ? group.items : [group]
    for (const item of items) {
      const highlight = parseHighlight(item)
      if (highlight) highlights.push(highlight)
    }
  }
  return { tag, highlights }
}

export function parseChangelog(value: unknown): Release[] {
  const list = Array.isArray(value) ? value : isRecord(value) && Array.isArray(value.releases) ? value.releases : []
  return list.map(parseRelease).filter((release): release is Release => release !== undefined)
}

/**
 * The highlights between the previous and the current version: from the current release (the
 * newest when it is missing) down to, not including, the previous one; repeats dropped, at most five.
 */
export function sliceHighlights(releases: Release[], current: string, previous: string | undefined): Highlight[] {
  const now = normalizeVersion(current)
  const before = previous === undefined ? undefined : normalizeVersion(previous)
  const found = releases.findIndex((release) => normalizeVersion(release.tag) === now)
  const start = found < 0 ? 0 : found
  const out: Highlight[] = []
  const seen = new Set<string>()
  for (const release of releases.slice(start)) {
    if (before !== undefined && normalizeVersion(release.tag) === before) break
    for (const highlight of release.highlights) {
      const key = JSON.stringify([highlight.title, highlight.description, highlight.media?.type, highlight.media?.src])
      if (seen.has(key)) continue
      seen.add(key)
      out.push(highlight)
      if (out.length === MAX_HIGHLIGHTS) return out
    }
  }
  return out
}
