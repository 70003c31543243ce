// Texts the model controls show: context limits, variant labels and gauge,
// the tooltip's source name and credit hint, and the costlier-model question.
import type { ModelEntry } from "../../context/models-state"

export function formatContextLimit(limit: number, locale?: string): string {
  if (limit >= 1_000_000) return `${Math.floor(limit / 1_000_000)}M`
  if (limit >= 1_000) return `${Math.floor(limit / 1_000)}K`
  return limit.toLocaleString(locale)
}

export function variantLabel(variant: string | undefined): string {
  if (!variant) return "Default"
  if (variant === "xhigh") return "xHigh"
  return variant.charAt(0).toUpperCase() + variant.slice(1)
}

/** Fill of the effort gauge in percent for n variants and the chosen one. */
export function variantGauge(variants: string[], current: string | undefined): number {
  const w = variants.length + 1
  if (w <= 2 || variantLabel(current) === "Default") return 0
  const k = current === undefined ? 0 : variants.indexOf(current) + 1
  return ((k + 1) / w) * 100
}

type SourceKey = "anthropic" | "openai" | "google" | "xai" | "meta"

/** The source a tooltip names: an i18n key, the product name, or the provider's name. */
export function modelSource(model: Pick<ModelEntry, "id" | "name" | "provider">): { key: SourceKey } | { name: string } {
  const text = `${model.id} ${model.name}`.toLowerCase()
  const has = (...words: string[]) => words.some((w) => text.includes(w))
  if (has("claude", "anthropic")) return { key: "anthropic" }
  if (has("gpt", "o1", "o2", "o3", "o4", "codex", "openai")) return { key: "openai" }
  if (has("gemini", "palm", "bard", "google")) return { key: "google" }
  if (has("grok")) return { key: "xai" }
  if (has("llama", "meta")) return { key: "meta" }
  if (has("minimax", "glm", "deepseek", "qwen", "kimi") || model.provider.name === "xAI") return { name: "Zentil" }
  return { name: model.provider.name }
}

export function creditHint(model: Pick<ModelEntry, "id" | "name">): string | undefined {
  const text = `${model.id} ${model.name}`.toLowerCase()
  if (text.includes("qwen3.6")) return "积分消耗：2x"
  if (text.includes("kimi") || text.includes("glm")) return "积分消耗：4x"
  if (text.includes("minimax")) return "积分消耗：1x"
  return undefined
}

/** The question asked before switching to a costlier model, or none. */
export function costConfirmation(providerID: string | undefined, modelID: string, name: string): string | undefined {
  const text = providerID ? `${providerID}/${modelID}` : modelID
  if (
    text.includes("Pro/zai-org/GLM-5") ||
    text.includes("Pro/moonshotai/Kimi-K2.5") ||
    modelID.includes("GLM-5") ||
    modelID.includes("Kimi-K2.5")
  )
    return `你选择了 ${name} 模型，积分消耗为 MiniMax M2.7 的 4 倍。\n确定切换吗？`
  if (text.includes("qwen3.6-plus"))
    return `你选择了 ${name} 模型，积分消耗为 MiniMax M2.7 的 2 倍。\n支持百万上下文 · 图像/视频理解。\n确定切换吗？`
  return undefined
}

export function agentLabel(name: string): string {
  if (name === "build") return "执行"
  if (name === "plan") return "计划"
  return name
}

/** Group order of the model list: popular providers in their order, the rest as first seen. */
export function groupModels<T extends { name: string; provider: { id: string; name: string } }>(
  models: T[],
  popular: string[],
): { provider: string; items: T[] }[] {
  const groups = new Map<string, { provider: string; id: string; items: T[] }>()
  for (const m of models) {
    const g = groups.get(m.provider.name) ?? { provider: m.provider.name, id: m.provider.id, items: [] }
    g.items.push(m)
    groups.set(m.provider.name, g)
  }
  const list = [...groups.values()]
  for (const g of list) g.items.sort((a, b) => a.name.localeCompare(b.name))
  const rank = (g: { id: string }) => (popular.includes(g.id) ? popular.indexOf(g.id) : popular.length)
  return list
    .map((g, i) => ({ g, i }))
    .sort((a, b) => rank(a.g) - rank(b.g) || a.i - b.i)
    .map(({ g }) => ({ provider: g.provider, items: g.items }))
}
