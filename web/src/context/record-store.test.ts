// @vitest-environment node
import { describe, expect, it } from "vitest"
import { storeFileTargets, type TextStorage } from "./record-store"

function files() {
  const all = new Map<string, Map<string, string>>()
  const storageOf = (file: string): TextStorage => {
    let map = all.get(file)
    if (!map) all.set(file, (map = new Map()))
    const m = map
    return {
      getItem: async (k) => m.get(k) ?? null,
      setItem: async (k, v) => void m.set(k, v),
      removeItem: async (k) => void m.delete(k),
    }
  }
  return { all, storageOf }
}

describe("store-file targets", () => {
  it("read JSON records, move older keys out of the default file, and ignore text that is not JSON", async () => {
    const { all, storageOf } = files()
    const targets = storeFileTargets({
      storageOf,
      globalFile: "g.dat",
      defaultFile: "default.dat",
      workspaceFile: (d) => `ws.${d.length}.dat`,
    })
    await storageOf("default.dat").setItem("layout.v6", '{"sidebar":{"opened":true}}')
    expect(await targets.global.get("layout", "layout.v6")).toEqual({ sidebar: { opened: true } })
    expect(all.get("g.dat")?.get("layout")).toBe('{"sidebar":{"opened":true}}')
    expect(all.get("default.dat")?.has("layout.v6")).toBe(false)

    await storageOf("g.dat").setItem("server", "{broken")
    expect(await targets.global.get("server", "server.v3")).toBeUndefined()

    targets.workspace("/w").set("workspace:vcs", { value: { branch: "main" } })
    await Promise.resolve()
    expect(all.get("ws.2.dat")?.get("workspace:vcs")).toBe('{"value":{"branch":"main"}}')
  })
})
