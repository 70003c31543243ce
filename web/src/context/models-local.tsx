// The `Local` context of a project directory: the current agent and the model
// chosen per agent, with the rule for a valid model and its fallback. Not kept.
import { batch, createMemo } from "solid-js"
import { createStore } from "solid-js/store"
import type { DirectorySync } from "./directory-sync-store"
import { useModels, type ModelsStore } from "./models"
import {
  currentAgent,
  cycleRecent,
  cycleVariant,
  fallbackModel,
  getFirstValidModel,
  moveAgent,
  selectableAgents,
  variantNames,
  type ModelKey,
} from "./models-state"
import { base64Encode } from "./routes-directory"
import { createSimpleContext } from "../ui/simple-context"

export function createLocal(sync: Pick<DirectorySync, "data" | "directory">, models: ModelsStore) {
  const [state, setState] = createStore<{ agent?: string; chosen: Record<string, ModelKey> }>({ chosen: {} })
  const providers = () => sync.data.provider

  const agents = createMemo(() => selectableAgents(sync.data.agent))
  const agentNow = createMemo(() => currentAgent(agents(), state.agent))

  const fallback = createMemo(() => fallbackModel(providers(), sync.data.config?.model, models.recent.list()))
  const currentKey = createMemo(() => {
    const agent = agentNow()
    return getFirstValidModel(providers(), agent ? state.chosen[agent.name] : undefined, agent?.model, fallback())
  })
  const current = createMemo(() => models.find(currentKey()))

  const setModel = (key: ModelKey | undefined, options: { recent?: boolean } = {}) =>
    batch(() => {
      const agent = agentNow()
      const chosen = key ?? fallback()
      if (agent && chosen) setState("chosen", agent.name, { providerID: chosen.providerID, modelID: chosen.modelID })
      if (key) {
        models.setVisibility(key, true)
        if (options.recent) models.recent.push(key)
      }
    })

  const variantList = () => variantNames(current())
  const variantCurrent = () => {
    const key = currentKey()
    return key ? models.variant.get(key) : undefined
  }

  return {
    slug: () => base64Encode(sync.directory()),
    agent: {
      list: agents,
      current: agentNow,
      set(name: string | undefined) {
        const known = agents().find((a) => a.name === name) ?? agents()[0]
        if (known) setState("agent", known.name)
      },
      move(step: number) {
        const next = moveAgent(agents(), agentNow()?.name, step)
        if (!next) return
        batch(() => {
          setState("agent", next.name)
          if (next.model) setModel(next.model)
        })
      },
    },
    model: {
      ready: models.ready,
      current,
      currentKey,
      recent: () => models.recent.list().map((k) => models.find(k)).filter((m) => m !== undefined),
      list: models.list,
      cycle(step: number) {
        const next = cycleRecent(models.recent.list(), currentKey(), step)
        if (next) setModel(next)
      },
      set: setModel,
      visible: models.visible,
      setVisibility: models.setVisibility,
      variant: {
        list: variantList,
        current: variantCurrent,
        set(value: string | undefined) {
          const key = currentKey()
          if (key) models.variant.set(key, value)
        },
        cycle() {
          const key = currentKey()
          if (key) models.variant.set(key, cycleVariant(variantList(), variantCurrent()))
        },
      },
    },
  }
}

export type Local = ReturnType<typeof createLocal>

export const { provider: LocalProvider, use: useLocal } = createSimpleContext({
  name: "Local",
  gate: false,
  init: (props: { sync: Pick<DirectorySync, "data" | "directory"> }) => createLocal(props.sync, useModels()),
})
