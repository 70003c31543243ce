// @vitest-environment node
import { describe, expect, it } from "vitest"
import type { Session } from "../client/types"
import { takeRecentSessions, trimSessions } from "./trim-sessions"

const NOW = 1_700_000_000_000
const HOUR = 3_600_000

// Session ids sort newest first: index 0 is the newest session.
const id = (i: number) => `ses_${String(i).padStart(4, "0")}`
function session(i: number, updated: number, extra: Partial<Session> = {}): Session {
  return { id: id(i), directory: "/w", title: `s${i}`, time: { created: updated, updated }, ...extra }
}

describe("trimSessions", () => {
  it.each([
    [20, 25],
    [70, 55],
  ])("limit 5 with %i recently active older sessions keeps %i top-level sessions", (recent, kept) => {
    const total = 5 + recent + 35
    const list = Array.from({ length: total }, (_, i) =>
      session(i, i >= 5 && i < 5 + recent ? NOW - HOUR - i : NOW - 10 * HOUR - i),
    )
    const result = trimSessions(list.reverse(), 5, {}, NOW)
    expect(result).toHaveLength(kept)
    expect(result.slice(0, 5).map((s) => s.id)).toEqual([0, 1, 2, 3, 4].map(id))
    // The newest 50 of the recent ones stay when there are more.
    expect(result.at(-1)!.id).toBe(id(kept - 1))
  })

  it("keeps sub-sessions of kept parents, with pending requests, or recently updated; drops archived", () => {
    const old = NOW - 5 * HOUR
    const list = [
      session(0, old),
      session(1, old),
      session(2, old, { parentID: id(0) }), // parent kept
      session(3, old, { parentID: id(2) }), // grandparent chain kept
      session(4, old, { parentID: id(1) }), // parent trimmed, pending permission
      session(5, old, { parentID: id(1) }), // parent trimmed, nothing pending: dropped
      session(6, NOW - HOUR, { parentID: id(1) }), // recently updated
      session(7, NOW, { time: { created: NOW, archived: NOW } }),
    ]
    const result = trimSessions(list, 1, { [id(4)]: [{ id: "per_1", sessionID: id(4), permission: "edit" }], [id(5)]: [] }, NOW)
    expect(result.map((s) => s.id)).toEqual([0, 2, 3, 4, 6].map(id))
  })
})

describe("takeRecentSessions", () => {
  it("orders by last update, skips duplicates, entries without id and those at the cut-off", () => {
    const cutoff = NOW - 4 * HOUR
    const list = [
      session(1, NOW - 3 * HOUR),
      session(2, NOW - HOUR),
      session(3, cutoff),
      session(1, NOW),
      { ...session(9, NOW), id: "" },
      session(4, NOW - HOUR),
    ]
    expect(takeRecentSessions(list, 2, cutoff).map((s) => s.id)).toEqual([id(2), id(4)])
  })
})
