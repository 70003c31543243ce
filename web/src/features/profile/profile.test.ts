import { afterEach, describe, expect, it, vi } from "vitest"
import { credits, formatCredits, planOf, startUnreadPolling, UNREAD_POLL_MS, BAR_AMBER, BAR_RED, BAR_ACCENT } from "./credits"
import { createInboxClient } from "./inbox"
import { loadAuth, storedUserName } from "./vendor"

describe("credits", () => {
  it.each([
    [999, "999"],
    [1_000, "1.0K"],
    [2_345, "2.3K"],
    [999_999, "1000.0K"],
    [1_000_000, "1.0M"],
    [12_345_678, "12.3M"],
    [0, "0"],
  ])("formats %d as %s", (value, shown) => expect(formatCredits(value, "en")).toBe(shown))

  it("counts whole thousands of quota and colours the used share", () => {
    expect(credits(2_345_678, 1_000)).toEqual({ remaining: 2345, used: 1, total: 2346, percent: 0, color: BAR_ACCENT })
    expect(credits(0, 0)).toMatchObject({ total: 0, percent: 0 })
    expect(credits(40_000, 60_000)).toMatchObject({ percent: 60, color: BAR_AMBER })
    expect(credits(10_000, 90_000)).toMatchObject({ percent: 90, color: BAR_RED })
    expect(credits("12" as unknown, -5)).toMatchObject({ remaining: 0, used: 0 })
  })

  it("shows unknown plans as the free plan", () => {
    expect(planOf("pro").label).toBe("专业版")
    expect(planOf("enterprise").label).toBe("免费版")
    expect(planOf("constructor").label).toBe("免费版")
    expect(planOf(undefined).symbol).toBe("🌱")
  })
})

describe("stored sign-in", () => {
  const storage = (text: string | null) => ({ getItem: () => text })
  it.each([
    [null, ""],
    ["{not json", ""],
    ["[1,2]", ""],
    [JSON.stringify({ name: "n" }), "n"],
    [JSON.stringify({ username: "u", name: "n" }), "u"],
  ])("reads the user name of %s", (text, name) => expect(storedUserName(storage(text))).toBe(name))
  it("a storage that throws counts as signed out", () => {
    expect(loadAuth({ getItem: () => { throw new Error("denied") } })).toBeNull()
  })
})

describe("inbox client", () => {
  const reply = (body: unknown, status = 200) => async () => new Response(typeof body === "string" ? body : JSON.stringify(body), { status })
  it.each([
    ["success", reply({ success: true, data: { count: 4 } }), 4],
    ["no success field", reply({ data: { count: 4 } }), 0],
    ["success false", reply({ success: false, data: { count: 4 } }), 0],
    ["a server error", reply("<html>oops</html>", 500), 0],
    ["a broken network", async () => { throw new TypeError("offline") }, 0],
    ["a negative count", reply({ success: true, data: { count: -3 } }), 0],
  ] as const)("unread count with %s", async (_, fetch, count) => {
    expect(await createInboxClient("http://v/msg-api", fetch, () => "t").fetchUnreadCount()).toBe(count)
  })

  it("a page keeps only well-formed messages and never fails", async () => {
    const client = createInboxClient("http://v/msg-api", reply({ success: true, data: { total: 2, items: [{ id: 1, title: "a", is_read: 1 }, null, { title: "no id" }] } }), () => "t")
    expect(await client.fetchMessages()).toEqual({ total: 2, items: [{ id: 1, title: "a", body: "", created_at: "", is_read: false }] })
    const broken = createInboxClient("http://v/msg-api", reply("garbage"), () => "t")
    expect(await broken.fetchMessages()).toEqual({ total: 0, items: [] })
  })
})

describe("unread polling", () => {
  afterEach(() => vi.useRealTimers())
  it("polls at once and every five minutes while visible, pauses while hidden, and catches up on return", async () => {
    vi.useFakeTimers()
    let visibility: DocumentVisibilityState = "visible"
    const doc = Object.defineProperty(new EventTarget(), "visibilityState", { get: () => visibility }) as unknown as Document
    const fetchCount = vi.fn(async () => 2)
    const counts: number[] = []
    const stop = startUnreadPolling(fetchCount, (c) => counts.push(c), doc)
    await vi.advanceTimersByTimeAsync(UNREAD_POLL_MS)
    expect(fetchCount).toHaveBeenCalledTimes(2)
    visibility = "hidden"
    doc.dispatchEvent(new Event("visibilitychange"))
    await vi.advanceTimersByTimeAsync(UNREAD_POLL_MS * 3)
    expect(fetchCount).toHaveBeenCalledTimes(2)
    visibility = "visible"
    doc.dispatchEvent(new Event("visibilitychange"))
    await vi.advanceTimersByTimeAsync(0)
    expect(fetchCount).toHaveBeenCalledTimes(3)
    stop()
    await vi.advanceTimersByTimeAsync(UNREAD_POLL_MS * 2)
    expect(fetchCount).toHaveBeenCalledTimes(3)
    expect(counts).toEqual([2, 2, 2])
  })
})
