import { describe, expect, it, vi } from "vitest"
import en from "../../i18n/app/en.json"
import { revealAction } from "./file-tree"

describe("the file tree's context menu", () => {
  it.each([
    ["macos", "common.revealInFinder"],
    ["windows", "common.revealInExplorer"],
    ["linux", "common.revealInFileManager"],
  ] as const)("on %s offers %s and reveals the absolute path", (os, key) => {
    const revealInDir = vi.fn(async () => {})
    const action = revealAction({ os, revealInDir }, true)
    expect(action?.key).toBe(key)
    action?.reveal("/home/u/proj/a.txt")
    expect(revealInDir).toHaveBeenCalledWith("/home/u/proj/a.txt")
  })

  it("has no reveal item outside the desktop shell", () => {
    expect(revealAction({ os: "linux", revealInDir: async () => {} }, false)).toBeUndefined()
    expect(revealAction(undefined, true)).toBeUndefined()
  })

  it("names the copy items in title case", () => {
    expect([en["common.copyAbsolutePath"], en["common.copyRelativePath"]]).toEqual(["Copy Absolute Path", "Copy Relative Path"])
  })
})
