// @vitest-environment node
import { describe, expect, it } from "vitest"
import { groupJournals, journalMatches, normaliseJournal, type Journal } from "./digest"
import { authorLine, calendarGrid, cleanAbstract, createDigestClient, getReadDates, markDateRead, paperHasContent, paperLink, shiftMonth, shownTopics, unreadCount, type Paper } from "./digest"

const paper = (fields: Partial<Paper>): Paper => ({ title: "t", authors: [], ...fields })

describe("digest rules", () => {
  it.each([
    [{ cn_summary: "短" }, false],
    [{ cn_summary: "这是一段超过十个字的中文摘要内容" }, true],
    [{ abstract: "x".repeat(50) }, false],
    [{ abstract: "x".repeat(101) }, true],
    [{ abstract: "Publication date " + "x".repeat(120) }, false],
  ])("content of %j is %s", (fields, shown) => expect(paperHasContent(paper(fields))).toBe(shown))

  it.each([
    ["Abstract Publication date: 1 May 2025. The study finds X.", "The study finds X."],
    ["ABSTRACT   Summary  Results.", "Results."],
    ["We show Y. Available online 3 June 2024. More. https://doi.org/10.1/abc end", "We show Y. More.  end"],
    ["", ""],
  ])("cleans %j", (text, cleaned) => expect(cleanAbstract(text)).toBe(cleaned))

  it.each([
    [{ url: "javascript:alert(1)" }, null],
    [{ url: "javascript:alert(1)", doi: "10.1000/x y" }, "https://doi.org/10.1000/x%20y"],
    [{ url: "data:text/html,hi" }, null],
    [{ url: "https://example.org/p?a=1" }, "https://example.org/p?a=1"],
    [{ url: "not a url" }, null],
  ])("link of %j", (fields, link) => expect(paperLink(paper(fields))).toBe(link))

  it("counts dates after the last-read day", () => {
    expect(unreadCount(["2025-02-28", "2025-03-01", "2025-03-02", "2025-03-03"], "2025-03-01")).toBe(2)
    expect(unreadCount(["2025-03-01"], null)).toBe(1)
  })

  it("keeps read days in storage and reads broken values as none", () => {
    const data = new Map<string, string>()
    const storage = { getItem: (k: string) => data.get(k) ?? null, setItem: (k: string, v: string) => void data.set(k, v) }
    markDateRead(storage, "2025-03-02")
    markDateRead(storage, "2025-03-02")
    expect([...getReadDates(storage)]).toEqual(["2025-03-02"])
    data.set("zentil_scholar_read_dates", "{broken")
    expect(getReadDates(storage).size).toBe(0)
  })

  it.each([
    [2025, 3, 6, 31],
    [2024, 2, 4, 29],
    [2026, 2, 0, 28],
  ])("month %d-%d starts after %d blanks and has %d days", (year, month, blanks, days) => {
    const grid = calendarGrid(year, month)
    expect(grid.filter((c) => c === null)).toHaveLength(blanks)
    expect(grid.slice(blanks)).toHaveLength(days)
    expect(grid[blanks]).toBe(`${year}-${String(month).padStart(2, "0")}-01`)
  })

  it("wraps months across years", () => {
    expect(shiftMonth(2025, 12, 1)).toEqual({ year: 2026, month: 1 })
    expect(shiftMonth(2025, 1, -1)).toEqual({ year: 2024, month: 12 })
  })

  it("shows only papers with content and drops empty topics", () => {
    const digest = { topics: { a: [paper({ abstract: "short" })], b: [paper({ cn_summary: "足够长的中文摘要内容在这里" })] } }
    expect(shownTopics(digest, null).map(([n]) => n)).toEqual(["b"])
    expect(shownTopics(digest, "a")).toEqual([])
    expect(authorLine(["a", "b", "c", "d"])).toBe("a, b, c et al.")
  })

  it("fails a non-2xx reply with its status and drops malformed dates and papers", async () => {
    const client = (body: unknown, status = 200) => createDigestClient("http://v", async () => new Response(JSON.stringify(body), { status }), () => "t")
    await expect(client({}, 500).digest(null, "")).rejects.toThrow("HTTP 500")
    expect(await client({ dates: ["2025-01-01", "garbage", 7] }).dates()).toEqual(["2025-01-01"])
    expect(await client([null, { title: 5, authors: ["x", 1] }]).searchPapers("q")).toEqual([{ title: "", authors: ["x"], url: undefined, doi: undefined, journal: undefined, cn_summary: undefined, abstract: undefined }])
  })
})

describe("journals", () => {
  const j = (name: string, field: string, pinyin = "", language: "zh" | "en" = "en", abbr = ""): Journal => ({ name, field, pinyin, language, abbr })
  const list = [j("Econometrica", "economics", "", "en", "ECTA"), j("经济研究", "economics", "jingjiyanjiu", "zh"), j("管理世界", "management", "guanlishijie", "zh"), j("Journal of Finance", "finance")]

  it("groups by field, largest first, and by initial, alphabetically", () => {
    expect(groupJournals(list, "field").map((g) => g.label)).toEqual(["经济学 (2)", "管理学 (1)", "金融学 (1)"])
    expect(groupJournals(list, "initial").map((g) => g.label)).toEqual(["E (1)", "G (1)", "J (2)"])
    expect(groupJournals([j("x", "made_up")], "field")[0].label).toBe("made_up (1)")
  })

  it.each([
    ["ecta", ["Econometrica"]],
    ["JINGJI", ["经济研究"]],
    ["管理", ["管理世界"]],
    ["", ["Econometrica", "经济研究", "管理世界", "Journal of Finance"]],
  ])("search %j", (q, names) => expect(list.filter((x) => journalMatches(x, q)).map((x) => x.name)).toEqual(names))

  it("fills the defaults of a served journal and drops nameless ones", () => {
    expect(normaliseJournal({ name: "X" })).toEqual({ name: "X", field: "other", language: "en", pinyin: "", abbr: "" })
    expect(normaliseJournal({ field: "law" })).toBeNull()
  })
})
