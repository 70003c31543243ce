import { describe, expect, it } from "vitest"
import { resetStorageForTests, storage } from "../platform/storage"
import { pageTargets } from "./data-targets"
import { workspaceStorage } from "./persist"

describe("page targets", () => {
  it("put the data layer's records in the global and per-directory store files, moving older keys", async () => {
    resetStorageForTests()
    await storage("default.dat").setItem("server.v3", JSON.stringify({ list: ["http://a:1"] }))
    const targets = pageTargets()
    expect(await targets.global.get("server", "server.v3")).toEqual({ list: ["http://a:1"] })
    expect(await storage("agentry.global.dat").getItem("server")).toBe(JSON.stringify({ list: ["http://a:1"] }))
    targets.workspace("/home/u/project").set("workspace:vcs", { value: { branch: "main" } })
    expect(await storage(workspaceStorage("/home/u/project")).getItem("workspace:vcs")).toBe('{"value":{"branch":"main"}}')
  })
})
