import { createStore } from "solid-js/store"
import { describe, expect, it, vi } from "vitest"
import type { PermissionRequest } from "../../client/types"
import { createAutoAccept, type AutoAcceptState } from "./auto-accept"

const request = (id: string, permission: string, sessionID = "A") => ({ id, sessionID, permission }) as PermissionRequest

function setup(pending: PermissionRequest[] = [], fail = false) {
  const [state, setState] = createStore<AutoAcceptState>({ autoAcceptEdits: {} })
  const sent: [string, string][] = []
  const respondOnce = vi.fn(async (p: PermissionRequest, directory: string) => {
    sent.push([p.id, directory])
    if (fail) throw new Error("offline")
  })
  const auto = createAutoAccept({ state, setState, respondOnce, listPending: async () => pending })
  return { auto, state, setState, sent, respondOnce }
}

describe("auto-accept of edits", () => {
  it("switching on answers the session's pending edits once and leaves other kinds pending", async () => {
    const { auto, sent } = setup([request("e1", "edit"), request("b1", "bash"), request("e2", "edit"), request("o1", "edit", "B")])
    await auto.enableAutoAccept("A", "/x")
    expect(sent).toEqual([
      ["e1", "/x"],
      ["e2", "/x"],
    ])
    auto.onPermissionAsked(request("e1", "edit"), "/x")
    expect(sent).toHaveLength(2)
  })

  it("never answers a write to a file that makes tools run code, nor a memory line: not on switching on, not on a new request", async () => {
    const { auto, sent } = setup([request("p1", "protected_write"), request("m1", "memory"), request("e1", "edit")])
    await auto.enableAutoAccept("A", "/x")
    auto.onPermissionAsked(request("p2", "protected_write"), "/x")
    auto.onPermissionAsked(request("m2", "memory"), "/x")
    expect(sent).toEqual([["e1", "/x"]])
    expect(auto.autoResponds(request("p3", "protected_write"), "/x")).toBe(false)
    expect(auto.autoResponds(request("e3", "edit"), "/x")).toBe(true)
  })

  it("is keyed by directory: the same session reached through another directory is not answered", async () => {
    const { auto, sent } = setup()
    await auto.enableAutoAccept("A", "/x")
    auto.onPermissionAsked(request("e3", "edit"), "/y")
    auto.onPermissionAsked(request("e4", "edit"), "/x")
    expect(sent).toEqual([["e4", "/x"]])
    expect(auto.isAutoAccepting("A", "/y")).toBe(false)
  })

  it("honours the older bare-session entry and removes it on the next change", async () => {
    const { auto, state, setState } = setup()
    setState("autoAcceptEdits", { A: true })
    expect(auto.isAutoAccepting("A", "/x")).toBe(true)
    await auto.toggleAutoAccept("A", "/x")
    expect(auto.isAutoAccepting("A", "/x")).toBe(false)
    expect(state.autoAcceptEdits).toEqual({})
  })

  it("forgets a failed automatic reply so a later event tries again", async () => {
    const { auto, respondOnce } = setup([], true)
    await auto.enableAutoAccept("A", "/x")
    auto.onPermissionAsked(request("e5", "edit"), "/x")
    await vi.waitFor(() => expect(auto.responded.has("e5")).toBe(false))
    auto.onPermissionAsked(request("e5", "edit"), "/x")
    expect(respondOnce).toHaveBeenCalledTimes(2)
  })
})
