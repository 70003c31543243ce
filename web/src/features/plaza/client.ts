// The Skills Plaza catalogue's client: a record collection with list, get, create and a
// read-then-write download counter. Requests carry the signed-in user's vendor token only.

import type { VendorFetch } from "../profile/vendor"

export type SkillRecord = {
  id: string
  name: string
  description: string
  scenario?: string
  content: string
  submitter: string
  tags: string[]
  downloads: number
}

export type SkillList = { items: SkillRecord[] }

export const REQUEST_TIMEOUT_MS = 10_000
export const ERROR_BODY_WAIT_MS = 2_000
export const TIMEOUT_TEXT = "Request timeout — Skills Plaza server may be offline"

const COLLECTION = "/api/collections/skills/records"

function within<T>(promise: Promise<T>, ms: number): Promise<T | undefined> {
  return new Promise((resolve) => {
    const timer = setTimeout(() => resolve(undefined), ms)
    promise.then(
      (value) => (clearTimeout(timer), resolve(value)),
      () => (clearTimeout(timer), resolve(undefined)),
    )
  })
}

/** The error detail of a failed reply: `message` and the JSON of `data` of a JSON body, else the text. */
export function errorDetail(text: string | undefined): string {
  if (!text) return ""
  try {
    const body = JSON.parse(text) as { message?: unknown; data?: unknown } | null
    if (body && typeof body === "object") {
      const message = typeof body.message === "string" ? body.message : ""
      const data = body.data === undefined ? "" : JSON.stringify(body.data)
      return [message, data].filter(Boolean).join(" ")
    }
  } catch {
    // not JSON: the text itself
  }
  return text
}

const escapeQuoted = (text: string) => text.replace(/\\/g, "\\\\").replace(/"/g, '\\"')

export type PlazaFilter = "all" | "official" | "community"

/**
 * The catalogue filter of a search text and a chip. The text is escaped inside its quotes, so a
 * quote typed by the user cannot end the clause and add clauses of its own.
 */
export function buildFilter(query: string, filter: PlazaFilter): string {
  const clauses: string[] = []
  const text = query.trim()
  if (text) {
    const q = escapeQuoted(text)
    clauses.push(`(name~"${q}" || description~"${q}")`)
  }
  if (filter === "official") clauses.push('tags~"official"')
  if (filter === "community") clauses.push('tags!~"official"')
  return clauses.join(" && ")
}

const str = (value: unknown) => (typeof value === "string" ? value : "")

function skillRecord(value: unknown): SkillRecord | null {
  if (!value || typeof value !== "object") return null
  const r = value as Record<string, unknown>
  if (typeof r.id !== "string" || typeof r.name !== "string") return null
  return {
    id: r.id,
    name: r.name,
    description: str(r.description),
    scenario: str(r.scenario) || undefined,
    content: str(r.content),
    submitter: str(r.submitter),
    tags: Array.isArray(r.tags) ? r.tags.filter((t): t is string => typeof t === "string") : [],
    downloads: typeof r.downloads === "number" && Number.isFinite(r.downloads) ? r.downloads : 0,
  }
}

export class SkillsPlazaClient {
  constructor(
    private readonly base: string,
    private readonly fetch: VendorFetch,
    private readonly token: () => string = () => "",
  ) {}

  async fetchWithTimeout(url: string, init: RequestInit = {}, timeoutMs = REQUEST_TIMEOUT_MS): Promise<unknown> {
    const abort = new AbortController()
    const timer = setTimeout(() => abort.abort(), timeoutMs)
    const headers = { "Content-Type": "application/json", "X-Zentil-Token": this.token(), ...(init.headers as Record<string, string> | undefined) }
    let response: Response
    try {
      response = await this.fetch(url, { ...init, headers, signal: abort.signal })
      if (!response.ok) {
        const text = await within(response.text(), ERROR_BODY_WAIT_MS)
        const detail = errorDetail(text ?? response.statusText)
        throw new Error(`Skills API error: ${response.status}` + (detail ? ` — ${detail}` : ""))
      }
      return await response.json()
    } catch (error) {
      if (abort.signal.aborted) throw new Error(TIMEOUT_TEXT)
      throw error
    } finally {
      clearTimeout(timer)
    }
  }

  async list(options: { page?: number; perPage?: number; filter?: string; sort?: string } = {}): Promise<SkillList> {
    const query = new URLSearchParams({ page: String(options.page ?? 1), perPage: String(options.perPage ?? 20) })
    if (options.filter) query.set("filter", options.filter)
    if (options.sort) query.set("sort", options.sort)
    const reply = (await this.fetchWithTimeout(`${this.base}${COLLECTION}?${query}`)) as { items?: unknown } | null
    const items = Array.isArray(reply?.items) ? reply.items.map(skillRecord).filter((s): s is SkillRecord => s !== null) : []
    return { items }
  }

  async get(id: string): Promise<SkillRecord> {
    const record = skillRecord(await this.fetchWithTimeout(`${this.base}${COLLECTION}/${encodeURIComponent(id)}`))
    if (!record) throw new Error("Skills API error: unreadable record")
    return record
  }

  create(record: Omit<SkillRecord, "id" | "downloads">): Promise<unknown> {
    return this.fetchWithTimeout(`${this.base}${COLLECTION}`, { method: "POST", body: JSON.stringify({ ...record, downloads: 0 }) })
  }

  async incrementDownloads(id: string): Promise<void> {
    const record = await this.get(id)
    await this.fetchWithTimeout(`${this.base}${COLLECTION}/${encodeURIComponent(id)}`, {
      method: "PATCH",
      body: JSON.stringify({ downloads: (record.downloads ?? 0) + 1 }),
    })
  }
}
