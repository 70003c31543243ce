// The research digest: its service client and the rules for what is shown.

export type Paper = {
  title: string
  url?: string
  doi?: string
  journal?: string
  authors: string[]
  cn_summary?: string
  abstract?: string
}
export type Digest = { date?: string; topics: Record<string, Paper[]> }

export const LAST_READ_KEY = "zentil_scholar_last_read"
export const READ_DATES_KEY = "zentil_scholar_read_dates"
export const ONBOARDED_KEY = "zentil_scholar_onboarded"
export const DOI_RESOLVER = "https://doi.org/"

export function paperHasContent(paper: Paper): boolean {
  const summary = paper.cn_summary ?? ""
  const abstract = paper.abstract ?? ""
  return summary.length > 10 || (abstract.length > 100 && !abstract.startsWith("Publication date"))
}

export function cleanAbstract(text: string | undefined | null): string {
  if (!text) return ""
  return text
    .replace(/^abstract\s*/i, "")
    .replace(/^Summary\s*/, "")
    .replace(/Publication date[^.]*\.\s*/g, "")
    .replace(/Available online[^.]*\.\s*/g, "")
    .replace(/https?:\/\/(?:dx\.)?doi\.org\/\S+/g, "")
    .trim()
}

/** The link of a paper: its own http(s) address, else its DOI's resolver address, else none. */
export function paperLink(paper: Paper): string | null {
  const own = safeHttpUrl(paper.url)
  if (own) return own
  const doi = typeof paper.doi === "string" ? paper.doi.trim() : ""
  return doi ? DOI_RESOLVER + doi.split("/").map(encodeURIComponent).join("/") : null
}

/** Only http and https addresses are opened; script and data links are dropped. */
export function safeHttpUrl(text: string | undefined | null): string | null {
  if (!text) return null
  try {
    const url = new URL(text)
    return url.protocol === "http:" || url.protocol === "https:" ? url.href : null
  } catch {
    return null
  }
}

export function authorLine(authors: string[]): string {
  return authors.length <= 3 ? authors.join(", ") : authors.slice(0, 3).join(", ") + " et al."
}

/** Days of the service later than the last-read day. */
export function unreadCount(dates: string[], lastRead: string | null): number {
  const since = lastRead || "1970-01-01"
  return dates.filter((d) => d > since).length
}

type KeyValue = Pick<Storage, "getItem" | "setItem">

export function getReadDates(storage: KeyValue): Set<string> {
  try {
    const value = JSON.parse(storage.getItem(READ_DATES_KEY) ?? "[]") as unknown
    return new Set(Array.isArray(value) ? value.filter((d): d is string => typeof d === "string") : [])
  } catch {
    return new Set()
  }
}

export function markDateRead(storage: KeyValue, day: string) {
  const days = getReadDates(storage)
  days.add(day)
  try {
    storage.setItem(READ_DATES_KEY, JSON.stringify([...days]))
  } catch {
    // the dot comes back next time
  }
}

export const todayUtc = (now = new Date()) => now.toISOString().slice(0, 10)

/** The cells of a month, week starting on Sunday: null for the blanks before the first day. */
export function calendarGrid(year: number, month: number): (string | null)[] {
  const first = new Date(Date.UTC(year, month - 1, 1)).getUTCDay()
  const days = new Date(Date.UTC(year, month, 0)).getUTCDate()
  const pad = (n: number) => String(n).padStart(2, "0")
  const cells: (string | null)[] = Array(first).fill(null)
  for (let d = 1; d <= days; d++) cells.push(`${year}-${pad(month)}-${pad(d)}`)
  return cells
}

export function shiftMonth(year: number, month: number, by: 1 | -1): { year: number; month: number } {
  const index = year * 12 + (month - 1) + by
  return { year: Math.floor(index / 12), month: (index % 12) + 1 }
}

/** The shown topics: only papers with content, only the chosen topic, empty topics dropped. */
export function shownTopics(digest: Digest | null, topic: string | null): [string, Paper[]][] {
  if (!digest) return []
  return Object.entries(digest.topics)
    .filter(([name]) => topic === null || name === topic)
    .map(([name, papers]) => [name, papers.filter(paperHasContent)] as [string, Paper[]])
    .filter(([, papers]) => papers.length > 0)
}

const str = (v: unknown) => (typeof v === "string" ? v : undefined)

export function normalisePaper(value: unknown): Paper | null {
  if (!value || typeof value !== "object") return null
  const p = value as Record<string, unknown>
  return {
    title: str(p.title) ?? "",
    url: str(p.url),
    doi: str(p.doi),
    journal: str(p.journal),
    authors: Array.isArray(p.authors) ? p.authors.filter((a): a is string => typeof a === "string") : [],
    cn_summary: str(p.cn_summary),
    abstract: str(p.abstract),
  }
}

export type DigestFetch = (url: string, init?: RequestInit) => Promise<Response>

export function createDigestClient(base: string, fetch: DigestFetch, token: () => string) {
  const get = async (path: string) => {
    const response = await fetch(base + path, { headers: { "X-Zentil-Token": token() } })
    if (!response.ok) throw new Error("HTTP " + response.status)
    return (await response.json()) as unknown
  }
  return {
    async digest(day: string | null, userId: string): Promise<Digest> {
      const query = new URLSearchParams()
      if (day) query.set("date", day)
      query.set("days", "7")
      if (userId) query.set("user_id", userId)
      const reply = (await get(`/api/digest?${query}`)) as { date?: unknown; topics?: unknown } | null
      const topics: Record<string, Paper[]> = {}
      if (reply?.topics && typeof reply.topics === "object") {
        for (const [name, list] of Object.entries(reply.topics as Record<string, unknown>)) {
          topics[name] = Array.isArray(list) ? list.map(normalisePaper).filter((p): p is Paper => p !== null) : []
        }
      }
      return { date: str(reply?.date), topics }
    },
    async dates(): Promise<string[]> {
      const reply = (await get("/api/digest/dates")) as { dates?: unknown } | null
      return Array.isArray(reply?.dates) ? reply.dates.filter((d): d is string => typeof d === "string" && /^\d{4}-\d{2}-\d{2}$/.test(d)) : []
    },
    async searchPapers(q: string): Promise<Paper[]> {
      const reply = await get(`/api/papers/search?q=${encodeURIComponent(q)}&limit=50`)
      return Array.isArray(reply) ? reply.map(normalisePaper).filter((p): p is Paper => p !== null) : []
    },
  }
}

export type DigestClient = ReturnType<typeof createDigestClient>
