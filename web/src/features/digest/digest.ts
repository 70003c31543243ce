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

export type Journal = { name: string; field: string; language: "zh" | "en"; pinyin: string; abbr: string }

export const FIELD_LABELS: Record<string, string> = {
  economics: "经济学", finance: "金融学", management: "管理学", accounting: "会计学", marketing: "市场营销",
  political_science: "政治学", public_administration: "公共管理", sociology: "社会学", psychology: "心理学", law: "法学",
  education: "教育学", information_systems: "信息系统", international_relations: "国际关系", urban_geography: "城市与地理",
  health_policy: "健康政策", environmental: "环境", china_development: "中国发展", multidisciplinary: "综合社科",
  preprint: "预印本", journalism: "新闻传播", sports: "体育", statistics: "统计学", other: "其他",
}
export const fieldLabel = (field: string) => (Object.hasOwn(FIELD_LABELS, field) ? FIELD_LABELS[field] : field)

export function normaliseJournal(value: unknown): Journal | null {
  if (!value || typeof value !== "object") return null
  const j = value as Record<string, unknown>
  if (typeof j.name !== "string" || !j.name) return null
  return {
    name: j.name,
    field: str(j.field) || "other",
    language: j.language === "zh" ? "zh" : "en",
    pinyin: str(j.pinyin) ?? "",
    abbr: str(j.abbr) ?? "",
  }
}

export function journalMatches(journal: Journal, text: string): boolean {
  const q = text.trim().toLowerCase()
  if (!q) return true
  return journal.name.toLowerCase().includes(q) || journal.abbr.toLowerCase().includes(q) || journal.pinyin.includes(q)
}

/** Journals grouped by field (largest group first) or by initial (alphabetical), names in Chinese order. */
export function groupJournals(journals: Journal[], by: "field" | "initial"): { key: string; label: string; journals: Journal[] }[] {
  const groups = new Map<string, Journal[]>()
  for (const j of journals) {
    const key = by === "field" ? j.field : (j.pinyin[0] ?? j.name[0] ?? "#").toUpperCase() || "#"
    groups.set(key, [...(groups.get(key) ?? []), j])
  }
  const collator = new Intl.Collator("zh-CN")
  const list = [...groups].map(([key, items]) => ({
    key,
    label: `${by === "field" ? fieldLabel(key) : key} (${items.length})`,
    journals: items.sort((a, b) => collator.compare(a.name, b.name)),
  }))
  return by === "field" ? list.sort((a, b) => b.journals.length - a.journals.length) : list.sort((a, b) => (a.key < b.key ? -1 : a.key > b.key ? 1 : 0))
}

export function createPreferencesClient(base: string, fetch: DigestFetch, token: () => string) {
  const headers = () => ({ "X-Zentil-Token": token(), "Content-Type": "application/json" })
  return {
    async journals(): Promise<Journal[]> {
      const reply = (await (await fetch(base + "/api/journals", { headers: headers() })).json()) as unknown
      return Array.isArray(reply) ? reply.map(normaliseJournal).filter((j): j is Journal => j !== null) : []
    },
    async subscription(userId: string): Promise<{ topics: string[]; journals: string[] }> {
      const reply = (await (await fetch(`${base}/api/topics?user_id=${encodeURIComponent(userId)}`, { headers: headers() })).json()) as {
        topics?: unknown
        preferred_journals?: unknown
      } | null
      const topics = Array.isArray(reply?.topics) ? reply.topics.map((t) => (t as { name?: unknown })?.name).filter((n): n is string => typeof n === "string") : []
      const journals = Array.isArray(reply?.preferred_journals) ? reply.preferred_journals.filter((n): n is string => typeof n === "string") : []
      return { topics, journals }
    },
    /** Resolves once the service answered, whatever its status; rejects on a network failure. */
    async save(userId: string, body: { topics: { name: string; keywords_en: string[]; keywords_zh: string[] }[]; preferred_journals: string[] }): Promise<void> {
      await fetch(`${base}/api/topics?user_id=${encodeURIComponent(userId)}`, { method: "POST", headers: headers(), body: JSON.stringify(body) })
    },
  }
}

export type PreferencesClient = ReturnType<typeof createPreferencesClient>
