// @vitest-environment node
import { describe, expect, it } from "vitest"
import { base64Encode, decode64, directoryPath } from "./routes-directory"

describe("route directories", () => {
  it.each([
    ["/home/u/project", "L2hvbWUvdS9wcm9qZWN0"],
    ["D:/项目", "RDov6aG555uu"],
    ["/a?", "L2E_"],
    ["/a>b", "L2E-Yg"],
    ["", ""],
  ])("%s ↔ %s", (directory, encoded) => {
    expect(base64Encode(directory)).toBe(encoded)
    expect(decode64(encoded)).toBe(directory)
  })

  it.each([["not base64!"], ["L2E=="], ["A"], ["_w"], [undefined]])("%s does not decode", (text) => {
    // "_w" is the single byte 0xFF, which is not UTF-8.
    expect(decode64(text)).toBeUndefined()
  })

  it("builds project and session paths", () => {
    expect(directoryPath("/w")).toBe("/L3c")
    expect(directoryPath("/w", "ses_1")).toBe("/L3c/session/ses_1")
  })
})
