import { createRoot } from "solid-js"
import { createStore } from "solid-js/store"
import { describe, expect, it } from "vitest"
import type { Agent, ProviderList } from "../client/types"
import { createStorage, memoryBackend } from "../platform/storage"
import { createModels } from "./models"
import { createLocal } from "./models-local"

function setup(agents: Agent[], config: Record<string, unknown> = {}) {
  const provider: ProviderList = {
    all: [
      { id: "a", name: "A", models: { a1: { id: "a1", name: "A1", variants: { low: {}, high: {} } }, a2: { id: "a2", name: "A2" } } },
      { id: "off", name: "Off", models: { o1: { id: "o1", name: "O1" } } },
    ],
    connected: ["a"],
    default: { a: "a2" },
  }
  const [data] = createStore({ provider, agent: agents, config })
  const storage = createStorage(memoryBackend(), 0)
  return createRoot((dispose) => {
    const models = createModels({ providers: () => data.provider, storageOf: () => storage })
    const local = createLocal({ data: data as never, directory: () => "/repo" }, models)
    return { local, models, dispose }
  })
}

describe("Local model and agent", () => {
  it("an agent's model on a disconnected provider gives way to the fallback", () => {
    const { local, dispose } = setup([{ name: "build", mode: "primary", model: { providerID: "off", modelID: "o1" } }])
    expect(local.model.currentKey()).toEqual({ providerID: "a", modelID: "a2" })
    dispose()
  })

  it("a chosen model is per agent, made visible and recent; moving to an agent with a model takes it", () => {
    const { local, models, dispose } = setup([
      { name: "build", mode: "primary" },
      { name: "plan", mode: "primary", model: { providerID: "a", modelID: "a1" } },
    ])
    local.model.set({ providerID: "a", modelID: "a2" }, { recent: true })
    expect(models.recent.list()).toEqual([{ providerID: "a", modelID: "a2" }])
    local.agent.move(1)
    expect(local.agent.current()?.name).toBe("plan")
    expect(local.model.current()?.id).toBe("a1")
    local.agent.move(1)
    expect(local.model.current()?.id).toBe("a2")
    local.agent.set("nobody")
    expect(local.agent.current()?.name).toBe("build")
    dispose()
  })

  it("the configured model wins over recent ones, and variants cycle per model", () => {
    const { local, dispose } = setup([{ name: "build", mode: "primary" }], { model: "a/a1" })
    expect(local.model.current()?.id).toBe("a1")
    expect(local.model.variant.list()).toEqual(["low", "high"])
    const seen: (string | undefined)[] = []
    for (let i = 0; i < 3; i++) {
      local.model.variant.cycle()
      seen.push(local.model.variant.current())
    }
    expect(seen).toEqual(["low", "high", undefined])
    dispose()
  })
})
