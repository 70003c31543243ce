import { describe, expect, it } from "vitest"
import { createReadinessRegistry, moveWorkspace, placeAfterRoot, upkeepOrder, workspaceIds, workspaceLabel } from "./workspaces"

describe("displayed workspace order", () => {
  it.each([
    ["no stored order: root then sandboxes", { root: "R", sandboxes: ["A", "B"] }, ["R", "A", "B"]],
    ["stored [root, B, A] with sandboxes [A, B, C]", { root: "R", sandboxes: ["A", "B", "C"], stored: ["R", "B", "A"] }, ["R", "C", "B", "A"]],
    ["stored entries that vanished are dropped", { root: "R", sandboxes: ["A"], stored: ["R", "GONE", "A"] }, ["R", "A"]],
    ["a pending extra shows right after the root", { root: "R", sandboxes: ["A"], stored: ["R", "A"], extra: "NEW", pending: () => true }, ["R", "NEW", "A"]],
    ["an extra that is not pending goes last", { root: "R", sandboxes: ["A"], stored: ["R", "A"], extra: "X", pending: () => false }, ["R", "A", "X"]],
    ["no stored order: the extra at the end", { root: "R", sandboxes: ["A"], extra: "X" }, ["R", "A", "X"]],
  ])("%s", (_name, input, expected) => {
    expect(workspaceIds(input)).toEqual(expected)
  })

  it.each([
    ["nothing stored: the base list", ["A", "B"], undefined, ["R", "A", "B"]],
    ["unchanged: nothing to store", ["A", "B"], ["R", "B", "A"], undefined],
    ["new sandboxes after the root, vanished ones dropped", ["A", "C"], ["R", "B", "A"], ["R", "C", "A"]],
  ])("upkeep: %s", (_name, sandboxes, stored, expected) => {
    expect(upkeepOrder("R", sandboxes, stored)).toEqual(expected)
  })

  it("dragging and creating place workspaces where the user expects", () => {
    expect(moveWorkspace(["R", "A", "B", "C"], "C", "A")).toEqual(["R", "C", "A", "B"])
    expect(moveWorkspace(["R", "A", "B"], "A", "B")).toEqual(["R", "B", "A"])
    expect(placeAfterRoot(["A", "R", "N", "B"], "R", "N")).toEqual(["R", "N", "A", "B"])
  })
})

describe("workspace label", () => {
  it.each([
    ["user name under the trimmed directory", { directory: "/w/a/", names: { "/w/a": "Mine" }, branch: "feat" }, "Mine"],
    ["name given for the project's branch", { directory: "/w/a", names: {}, branchNames: { p1: { feat: "Feature" } }, projectID: "p1", branch: "feat" }, "Feature"],
    ["the branch", { directory: "/w/a", names: {}, branch: "feat" }, "feat"],
    ["the last path segment", { directory: "C:\\w\\abc\\", names: {} }, "abc"],
  ])("%s", (_name, input, expected) => {
    expect(workspaceLabel(input)).toBe(expected)
  })
})

describe("readiness registry", () => {
  it("a failure reaches every waiter; pending never downgrades a settled entry", async () => {
    const r = createReadinessRegistry()
    r.pending("/w/a/")
    const first = r.wait("/w/a")
    const second = r.wait("/w/a")
    r.failed("/w/a", "Request failed")
    expect(await first).toEqual({ status: "failed", message: "Request failed" })
    expect(await second).toBe(await first)
    r.ready("/w/b")
    r.pending("/w/b")
    expect(r.get("/w/b")).toEqual({ status: "ready" })
    expect(await r.wait("/w/b")).toEqual({ status: "ready" })
    expect(await r.wait("/unknown")).toBeUndefined()
  })
})
