// @vitest-environment node
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest"
import { parseChangelog, sliceHighlights, type Highlight } from "./changelog"
import { runReleaseNotesCheck, SHOW_DELAY_MS, type ReleaseNotesDeps } from "./check"

const item = (title: string, extra: Record<string, unknown> = {}) => ({ title, description: `${title} text`, ...extra })
const desktop = (...items: unknown[]) => ({ source: "Desktop app", items })

const changelog = {
  releases: [
    { tag: "v0.3.0", highlights: [desktop(item("Tabs")), { source: "web", items: [item("Web only")] }] },
    { tag_name: "v0.2.0", highlights: [desktop(item("Search", { media: { type: "IMAGE", url: "https://x/s.png" } }))] },
    { name: "0.1.24", highlights: [desktop(item("Old news"))] },
  ],
}
const titles = (list: Highlight[]) => list.map((h) => h.title)

describe("the changelog", () => {
  it("reads releases newest first, keeps desktop groups and skips what does not fit", () => {
    const releases = parseChangelog([
      { tag: "  v1 ", highlights: [{ source: "DESKTOP", title: "Single", shortDescription: "short" }] },
      { tag: 2, highlights: [desktop(item("Video", { media: { type: "video", src: "v.mp4", url: "ignored" } }), { title: "no text" })] },
      { highlights: [desktop(item("No tag"))] },
      { tag: "3", highlights: [desktop(item("Bad media", { media: { type: "audio", src: "a.mp3" } })), { source: "web", title: "x", description: "y" }] },
      "garbage",
    ])
    expect(releases).toEqual([
      { tag: "v1", highlights: [{ title: "Single", description: "short" }] },
      { tag: "2", highlights: [{ title: "Video", description: "Video text", media: { type: "video", src: "v.mp4", alt: "Video" } }] },
      { tag: "3", highlights: [{ title: "Bad media", description: "Bad media text" }] },
    ])
    expect(parseChangelog({ nothing: true })).toEqual([])
    expect(parseChangelog(changelog)[1].highlights[0].media).toEqual({ type: "image", src: "https://x/s.png", alt: "Search" })
  })

  it.each<[string, string | undefined, string[]]>([
    ["0.3.0", "0.1.24", ["Tabs", "Search"]], // across two releases; the web group counts nothing
    ["0.2.0", "v0.1.24", ["Search"]],
    ["9.9.9", "0.2.0", ["Tabs"]], // a running version missing from the list starts at the newest
    ["0.3.0", "0.0.1", ["Tabs", "Search", "Old news"]],
  ])("from %s back to %s", (current, previous, expected) => {
    expect(titles(sliceHighlights(parseChangelog(changelog), current, previous))).toEqual(expected)
  })

  it("keeps at most five highlights and shows a repeated one once", () => {
    const six = [1, 2, 3, 4, 5, 6].map((n) => item(`H${n}`))
    expect(titles(sliceHighlights(parseChangelog([{ tag: "1", highlights: [desktop(...six)] }]), "1", undefined))).toEqual([
      "H1",
      "H2",
      "H3",
      "H4",
      "H5",
    ])
    const same = item("Same", { media: { type: "image", src: "a.png" } })
    const twice = parseChangelog([
      { tag: "2", highlights: [desktop(same)] },
      { tag: "1", highlights: [desktop(same, item("Same", { media: { type: "image", src: "b.png" } }))] },
    ])
    expect(sliceHighlights(twice, "2", "0").map((h) => h.media?.src)).toEqual(["a.png", "b.png"])
  })
})

describe("the release-notes check", () => {
  beforeEach(() => vi.useFakeTimers())
  afterEach(() => vi.useRealTimers())

  function deps(overrides: Partial<ReleaseNotesDeps> & { stored?: string; body?: unknown; status?: number } = {}) {
    let stored = overrides.stored
    const shown: Highlight[][] = []
    const fetch = vi.fn(async (_url: string, _init: RequestInit) =>
      overrides.body instanceof Error
        ? Promise.reject(overrides.body)
        : new Response(typeof overrides.body === "string" ? overrides.body : JSON.stringify(overrides.body ?? changelog), {
            status: overrides.status ?? 200,
          }),
    )
    const controller = new AbortController()
    const d: ReleaseNotesDeps = {
      version: "0.3.0",
      last: () => stored,
      store: (v) => (stored = v),
      enabled: () => true,
      changelogUrl: "https://zentil.ai/changelog.json",
      fetch,
      notice: () => {},
      show: (h) => shown.push(h),
      signal: controller.signal,
      ...overrides,
    }
    return { d, fetch, shown, stored: () => stored, abort: () => controller.abort() }
  }

  it("after an update shows the highlights half a second later and marks the version seen", async () => {
    const run = deps({ stored: "0.1.24" })
    const done = runReleaseNotesCheck(run.d)
    await vi.advanceTimersByTimeAsync(SHOW_DELAY_MS - 1)
    expect(run.shown).toEqual([])
    await vi.advanceTimersByTimeAsync(1)
    await done
    expect(titles(run.shown[0])).toEqual(["Tabs", "Search"])
    expect(run.stored()).toBe("0.3.0")
    expect(run.fetch.mock.calls[0][1].headers).toEqual({ Accept: "application/json" })
  })

  it.each<[string, Parameters<typeof deps>[0], string | undefined, boolean]>([
    ["a first installation stores the version only", { stored: undefined }, "0.3.0", false],
    ["the same version does nothing", { stored: "0.3.0" }, "0.3.0", false],
    ["the setting off marks seen without fetching", { stored: "0.2.0", enabled: () => false }, "0.3.0", false],
    ["no changelog address: no fetch, nothing marked", { stored: "0.2.0", changelogUrl: "" }, "0.2.0", false],
    ["a failed fetch marks nothing", { stored: "0.2.0", body: new Error("offline") }, "0.2.0", true],
    ["a non-2xx answer marks nothing", { stored: "0.2.0", status: 500 }, "0.2.0", true],
    ["a body that is not JSON marks nothing", { stored: "0.2.0", body: "<html>" }, "0.2.0", true],
    ["nothing new marks seen", { stored: "0.2.0", body: [{ tag: "0.3.0", highlights: [] }] }, "0.3.0", true],
  ])("%s", async (_name, overrides, stored, fetched) => {
    const run = deps(overrides)
    await runReleaseNotesCheck(run.d)
    await vi.runAllTimersAsync()
    expect(run.shown).toEqual([])
    expect(run.stored()).toBe(stored)
    expect(run.fetch).toHaveBeenCalledTimes(fetched ? 1 : 0)
  })

  it("shows nothing when cancelled while waiting", async () => {
    const run = deps({ stored: "0.1.24" })
    const done = runReleaseNotesCheck(run.d)
    await vi.advanceTimersByTimeAsync(100)
    run.abort()
    await vi.runAllTimersAsync()
    await done
    expect(run.shown).toEqual([])
    expect(run.stored()).toBe("0.1.24")
  })
})
