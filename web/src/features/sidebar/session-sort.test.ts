// @vitest-environment node
import { describe, expect, it } from "vitest"
import type { Session } from "../../client/types"
import { sortSessions, stepIndex, stepUnseen, visibleSessions, withDescendants } from "./session-sort"

const NOW = 1_000_000_000
const s = (id: string, updatedAgo: number, extra: Partial<Session> = {}): Session => ({
  id,
  directory: "/p",
  title: id,
  time: { created: NOW - 10 * 60_000, updated: NOW - updatedAgo },
  ...extra,
})

describe("session list order", () => {
  it.each([
    ["two recent sessions keep id order, whichever changed last", [s("b", 1_000), s("a", 30_000)], ["a", "b"]],
    ["a recent session comes before an older one", [s("old", 120_000), s("new", 59_000)], ["new", "old"]],
    ["older sessions: newest update first", [s("a", 300_000), s("b", 120_000), s("c", 200_000)], ["b", "c", "a"]],
    ["a session without update time sorts by its creation", [s("x", 0, { time: { created: NOW - 90_000 } }), s("y", 61_000)], ["y", "x"]],
  ])("%s", (_name, list, order) => {
    expect([...list].sort(sortSessions(NOW)).map((x) => x.id)).toEqual(order)
  })

  it("a session updated 30 s ago stays in id order instead of moving to the top", () => {
    const list = [s("s1", 10_000), s("s2", 30_000), s("s3", 50_000)]
    expect(visibleSessions(list, "/p", NOW).map((x) => x.id)).toEqual(["s1", "s2", "s3"])
  })

  it("lists only the directory's top-level, non-archived sessions", () => {
    const list = [
      s("a", 1),
      s("child", 1, { parentID: "a" }),
      s("gone", 1, { time: { created: NOW, archived: NOW } }),
      s("elsewhere", 1, { directory: "/q" }),
    ]
    expect(visibleSessions(list, "/p", NOW).map((x) => x.id)).toEqual(["a"])
  })
})

describe("deleting with descendants", () => {
  it("collects children and grandchildren whatever their order in the list", () => {
    const list = [s("g", 1, { parentID: "c" }), s("c", 1, { parentID: "root" }), s("root", 1), s("other", 1), s("c2", 1, { parentID: "root" })]
    expect([...withDescendants(list, "root")].sort()).toEqual(["c", "c2", "g", "root"])
  })
})

describe("stepping", () => {
  it.each([
    [3, -1, 1, 0],
    [3, -1, -1, 2],
    [3, 2, 1, 0],
    [3, 0, -1, 2],
    [3, 1, 1, 2],
    [0, -1, 1, undefined],
  ])("length %i from %i by %i → %s", (length, current, offset, expected) => {
    expect(stepIndex(length, current, offset)).toBe(expected)
  })

  it("unseen stepping finds the nearest in the direction, wrapping, and nothing when none is unseen", () => {
    const unseen = [false, true, false, false, true]
    expect(stepUnseen(5, 2, 1, (i) => unseen[i])).toBe(4)
    expect(stepUnseen(5, 2, -1, (i) => unseen[i])).toBe(1)
    expect(stepUnseen(5, 4, 1, (i) => unseen[i])).toBe(1)
    expect(stepUnseen(5, -1, 1, (i) => unseen[i])).toBe(1)
    expect(stepUnseen(5, 2, 1, () => false)).toBeUndefined()
  })
})
