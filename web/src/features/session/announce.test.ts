import { describe, expect, it } from "vitest"
import { announcePieces } from "./announce"

describe("announcePieces", () => {
  it.each([
    ["an empty text has none", "", 8, [] as string[]],
    ["a short text is one piece", "short\ntext", 16, ["short\ntext"]],
    ["a long text is cut after its line breaks", "aaaa\nbbbbb\ncc\ndddd", 8, ["aaaa\n", "bbbbb\n", "cc\ndddd"]],
    ["a text without a line break near the limit is cut at the limit", "abcdefghij\nk", 4, ["abcd", "efgh", "ij\nk"]],
    ["a character outside the basic plane stays whole", "abc😀def", 4, ["abc", "😀de", "f"]],
  ])("%s", (_name, text, size, pieces) => {
    const got = announcePieces(text, size)
    expect(got).toEqual(pieces)
    expect(got.join("")).toBe(text)
    for (const piece of got) expect(piece.length).toBeLessThanOrEqual(size)
  })
})
