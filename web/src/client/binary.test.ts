// @vitest-environment node
import { describe, expect, it } from "vitest"
import { insert, search } from "./binary"

const id = (x: { id: string }) => x.id

describe("sorted arrays", () => {
  it.each([
    ["b", true, 1],
    ["a", true, 0],
    ["0", false, 0],
    ["bb", false, 2],
    ["z", false, 4],
  ])("search %s → found %s at %i", (key, found, index) => {
    const list = ["a", "b", "c", "d"].map((k) => ({ id: k }))
    expect(search(list, key, id)).toEqual({ found, index })
  })

  it("inserts in ordinal order (upper case before lower case) and before equal keys", () => {
    const list: { id: string; n?: number }[] = []
    for (const k of ["b", "a", "B", "c", "b"]) insert(list, { id: k, n: list.length }, id)
    expect(list.map((x) => x.id)).toEqual(["B", "a", "b", "b", "c"])
    expect(list[2].n).toBe(4)
  })
})
