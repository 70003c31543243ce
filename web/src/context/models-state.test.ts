// @vitest-environment node
import { describe, expect, it } from "vitest"
import type { Provider, ProviderList } from "../client/types"
import {
  cycleRecent,
  cycleVariant,
  fallbackModel,
  isVisible,
  latestSet,
  modelList,
  moveAgent,
  paidProviders,
  parseModelText,
  pushRecent,
  selectableAgents,
  withVisibility,
} from "./models-state"

const NOW = Date.parse("2026-12-01T00:00:00Z")
const monthsAgo = (n: number) => new Date(NOW - n * 30.5 * 24 * 3600 * 1000).toISOString().slice(0, 10)

const provider = (id: string, models: Record<string, Record<string, unknown>>, name = id): Provider => ({
  id,
  name,
  models: Object.fromEntries(Object.entries(models).map(([mid, m]) => [mid, { id: mid, name: mid, ...m }])),
})

const list = (all: Provider[], connected = all.map((p) => p.id), def: Record<string, string> = {}): ProviderList => ({
  all,
  connected,
  default: def,
})

describe("visibility", () => {
  const providers = list([
    provider("p", {
      old: { family: "a", release_date: monthsAgo(7) },
      undated: { family: "b", release_date: "soon" },
      newer: { family: "c", release_date: monthsAgo(1) },
      older: { family: "c", release_date: monthsAgo(3) },
      "x (latest)": { name: "X (latest) ", family: "d" },
    }),
  ])
  const entries = modelList(providers)
  const latest = latestSet(entries, NOW)
  const visible = (id: string, user = [] as Parameters<typeof isVisible>[1]) =>
    isVisible(entries.find((e) => e.id === id)!, user, latest)

  it.each([
    ["a 7-month-old model nobody touched is hidden", "old", false],
    ["a model without a valid date is shown", "undated", true],
    ["the newer of one family is shown", "newer", true],
    ["the older of one family is hidden", "older", false],
  ])("%s", (_n, id, shown) => {
    expect(visible(id)).toBe(shown)
  })

  it("a user's choice wins both ways and is written once per model", () => {
    let user = withVisibility([], { providerID: "p", modelID: "old" }, true)
    expect(visible("old", user)).toBe(true)
    user = withVisibility(user, { providerID: "p", modelID: "old" }, false)
    expect(user).toEqual([{ providerID: "p", modelID: "old", visibility: "hide" }])
    expect(visible("old", user)).toBe(false)
  })

  it("moves (latest) out of the name into a flag and lists only connected providers", () => {
    const x = entries.find((e) => e.id === "x (latest)")!
    expect([x.name, x.latest]).toEqual(["X", true])
    expect(modelList(list([provider("q", { m: {} })], []))).toEqual([])
  })
})

describe("model choice", () => {
  const a = provider("a", { a1: {}, a2: {} })
  const b = provider("b", { b1: {}, b2: {} })
  const providers = list([a, b, provider("off", { o1: {} })], ["a", "b"], { b: "b2" })

  it.each([
    ["the configured model when valid", "b/b1", [], { providerID: "b", modelID: "b1" }],
    ["a disconnected configured model falls to the first valid recent", "off/o1", [{ providerID: "x", modelID: "y" }, { providerID: "b", modelID: "b2" }], { providerID: "b", modelID: "b2" }],
    ["without config or recent, the first connected provider's first model", undefined, [], { providerID: "a", modelID: "a1" }],
  ])("%s", (_n, config, recent, expected) => {
    expect(fallbackModel(providers, config, recent)).toEqual(expected)
  })

  it("prefers a provider's default model and answers none without connected providers", () => {
    expect(fallbackModel(list([a, b], ["b"], { b: "b2" }), undefined, [])).toEqual({ providerID: "b", modelID: "b2" })
    expect(fallbackModel(list([a], []), "a/a1", [])).toBeUndefined()
  })

  it("splits a model text at the first slash", () => {
    expect(parseModelText("openrouter/anthropic/claude")).toEqual({ providerID: "openrouter", modelID: "anthropic/claude" })
    expect(parseModelText("nothing")).toBeUndefined()
  })

  it("keeps five recent models, newest first, without duplicates", () => {
    let recent: { providerID: string; modelID: string }[] = []
    for (const m of ["1", "2", "3", "4", "5", "3", "6"]) recent = pushRecent(recent, { providerID: "p", modelID: m })
    expect(recent.map((r) => r.modelID)).toEqual(["6", "3", "5", "4", "2"])
  })

  it("cycles the recent list with wrap-around and not from a model outside it", () => {
    const recent = ["1", "2", "3"].map((m) => ({ providerID: "p", modelID: m }))
    expect(cycleRecent(recent, recent[2], 1)).toEqual(recent[0])
    expect(cycleRecent(recent, recent[0], -1)).toEqual(recent[2])
    expect(cycleRecent(recent, { providerID: "p", modelID: "9" }, 1)).toBeUndefined()
  })

  it("variants cycle from none through each and back to none", () => {
    const seen: (string | undefined)[] = []
    let v: string | undefined
    for (let i = 0; i < 3; i++) seen.push((v = cycleVariant(["low", "high"], v)))
    expect(seen).toEqual(["low", "high", undefined])
  })

  it("the vendor's provider is paid only with a priced model", () => {
    const vendor = (cost: unknown) => provider("agentry", { m: { cost } })
    expect(paidProviders(list([vendor({ input: 0 }), a])).map((p) => p.id)).toEqual(["a"])
    expect(paidProviders(list([vendor({ input: 1 })])).map((p) => p.id)).toEqual(["agentry"])
  })

  it("agents: subagents and hidden ones are not selectable; moving wraps", () => {
    const agents = selectableAgents([
      { name: "build", mode: "primary" },
      { name: "helper", mode: "subagent" },
      { name: "secret", mode: "primary", hidden: true },
      { name: "plan", mode: "all" },
    ])
    expect(agents.map((x) => x.name)).toEqual(["build", "plan"])
    expect(moveAgent(agents, "plan", 1)?.name).toBe("build")
    expect(moveAgent(agents, "build", -1)?.name).toBe("plan")
  })
})
