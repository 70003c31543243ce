// Which models the picker offers and which one a request uses: pure rules
// over the provider list, the user's visibility choices and recent models.
import type { Agent, Model, Provider, ProviderList } from "../client/types"

export const POPULAR_PROVIDERS = ["agentry", "anthropic", "github-copilot", "openai", "google", "openrouter", "vercel"]

export interface ModelKey {
  providerID: string
  modelID: string
}

export interface ModelEntry extends Model {
  provider: Provider
  latest: boolean
}

export interface UserVisibility extends ModelKey {
  visibility: "show" | "hide"
}

export interface ModelsRecord {
  user: UserVisibility[]
  recent: ModelKey[]
  variant: Record<string, string>
}

export const RECENT_LIMIT = 5
const SIX_MONTHS_MS = 182.5 * 24 * 3600 * 1000

export const sameModel = (a: ModelKey, b: ModelKey) => a.providerID === b.providerID && a.modelID === b.modelID
export const modelKeyText = (m: ModelKey) => `${m.providerID}/${m.modelID}`

/** "provider/model" split at the first "/". */
export function parseModelText(text: unknown): ModelKey | undefined {
  if (typeof text !== "string") return undefined
  const slash = text.indexOf("/")
  if (slash <= 0 || slash === text.length - 1) return undefined
  return { providerID: text.slice(0, slash), modelID: text.slice(slash + 1) }
}

const releaseTime = (model: Model): number | undefined => {
  if (typeof model.release_date !== "string" || !model.release_date) return undefined
  const t = Date.parse(model.release_date)
  return Number.isNaN(t) ? undefined : t
}

/** The models of the connected providers, "(latest)" moved from the name into a flag. */
export function modelList(providers: ProviderList): ModelEntry[] {
  const connected = new Set(providers.connected)
  const out: ModelEntry[] = []
  for (const provider of providers.all) {
    if (!connected.has(provider.id)) continue
    for (const model of Object.values(provider.models ?? {})) {
      const name = typeof model.name === "string" ? model.name : model.id
      out.push({ ...model, name: name.replace("(latest)", "").trim(), latest: name.includes("(latest)"), provider })
    }
  }
  return out
}

/** Per provider and family, the newest model released within six months of now. */
export function latestSet(list: ModelEntry[], now: number): Set<string> {
  const newest = new Map<string, ModelEntry>()
  for (const m of list) {
    const t = releaseTime(m)
    if (t === undefined || Math.abs(now - t) >= SIX_MONTHS_MS) continue
    const group = `${m.provider.id}\n${m.family ?? ""}`
    const held = newest.get(group)
    if (!held || (releaseTime(held) ?? 0) < t) newest.set(group, m)
  }
  return new Set([...newest.values()].map((m) => modelKeyText({ providerID: m.provider.id, modelID: m.id })))
}

export function isVisible(model: ModelEntry, user: UserVisibility[], latest: Set<string>): boolean {
  const key = { providerID: model.provider.id, modelID: model.id }
  const entry = user.find((u) => sameModel(u, key))
  if (entry?.visibility === "hide") return false
  if (entry?.visibility === "show" || latest.has(modelKeyText(key))) return true
  return releaseTime(model) === undefined
}

export function withVisibility(user: UserVisibility[], key: ModelKey, shown: boolean): UserVisibility[] {
  const visibility = shown ? "show" : "hide"
  const at = user.findIndex((u) => sameModel(u, key))
  if (at < 0) return [...user, { ...key, visibility }]
  return user.map((u, i) => (i === at ? { ...u, visibility } : u))
}

export function pushRecent(recent: ModelKey[], key: ModelKey, limit = RECENT_LIMIT): ModelKey[] {
  const entry = { providerID: key.providerID, modelID: key.modelID }
  return [entry, ...recent.filter((r) => !sameModel(r, entry))].slice(0, limit)
}

export function isModelValid(providers: ProviderList, key: ModelKey | undefined): key is ModelKey {
  if (!key) return false
  const provider = providers.all.find((p) => p.id === key.providerID)
  return !!provider && !!provider.models?.[key.modelID] && providers.connected.includes(key.providerID)
}

export function getFirstValidModel(providers: ProviderList, ...candidates: (ModelKey | undefined)[]): ModelKey | undefined {
  return candidates.find((c) => isModelValid(providers, c))
}

/** Configured model, else a recent one, else each connected provider's default or first model. */
export function fallbackModel(providers: ProviderList, configModel: unknown, recent: ModelKey[]): ModelKey | undefined {
  const configured = parseModelText(configModel)
  if (isModelValid(providers, configured)) return configured
  const fromRecent = getFirstValidModel(providers, ...recent)
  if (fromRecent) return fromRecent
  for (const id of providers.connected) {
    const provider = providers.all.find((p) => p.id === id)
    if (!provider) continue
    const preferred = providers.default[id]
    const candidates = [preferred ? { providerID: id, modelID: preferred } : undefined]
    const first = Object.keys(provider.models ?? {})[0]
    if (first) candidates.push({ providerID: id, modelID: first })
    const found = getFirstValidModel(providers, ...candidates)
    if (found) return found
  }
  return undefined
}

export function selectableAgents(agents: Agent[]): Agent[] {
  return agents.filter((a) => a.mode !== "subagent" && !a.hidden)
}

export function currentAgent(agents: Agent[], stored: string | undefined): Agent | undefined {
  return agents.find((a) => a.name === stored) ?? agents[0]
}

/** The agent `step` places away from the current one, wrapping around. */
export function moveAgent(agents: Agent[], current: string | undefined, step: number): Agent | undefined {
  if (agents.length === 0) return undefined
  const at = Math.max(0, agents.findIndex((a) => a.name === current))
  return agents[(((at + step) % agents.length) + agents.length) % agents.length]
}

/** No variant gives the first, the last gives none, any other the next. */
export function cycleVariant(variants: string[], current: string | undefined): string | undefined {
  if (variants.length === 0) return undefined
  if (current === undefined || !variants.includes(current)) return variants[0]
  const at = variants.indexOf(current)
  return at === variants.length - 1 ? undefined : variants[at + 1]
}

/** The recent model `step` places away from the current one; none when the current is not recent. */
export function cycleRecent(recent: ModelKey[], current: ModelKey | undefined, step: number): ModelKey | undefined {
  if (!current || recent.length === 0) return undefined
  const at = recent.findIndex((r) => sameModel(r, current))
  if (at < 0) return undefined
  return recent[(((at + step) % recent.length) + recent.length) % recent.length]
}

export function variantNames(model: Model | undefined): string[] {
  const v = model?.variants
  if (!v || typeof v !== "object") return []
  return Array.isArray(v) ? v.filter((x): x is string => typeof x === "string") : Object.keys(v)
}

/** Connected providers that cost money; the vendor's counts only when a model has an input cost. */
export function paidProviders(providers: ProviderList): Provider[] {
  return providers.all.filter((p) => {
    if (!providers.connected.includes(p.id)) return false
    if (p.id !== "agentry") return true
    return Object.values(p.models ?? {}).some((m) => {
      const cost = m.cost as { input?: unknown } | undefined
      return typeof cost?.input === "number" && cost.input > 0
    })
  })
}
