// @vitest-environment node
import { describe, expect, it } from "vitest"
import { agentLabel, costConfirmation, creditHint, formatContextLimit, groupModels, modelSource, variantGauge, variantLabel } from "./model-format"

describe("model texts", () => {
  it.each([
    [1_048_576, "1M"],
    [128_000, "128K"],
    [900, "900"],
  ])("context limit %d → %s", (limit, text) => {
    expect(formatContextLimit(limit, "en")).toBe(text)
  })

  it.each<[string[], string | undefined, number]>([
    [["low", "mid", "high"], undefined, 0],
    [["low", "mid", "high"], "low", 50],
    [["low", "mid", "high"], "mid", 75],
    [["low", "mid", "high"], "high", 100],
    [["only"], "only", 0],
  ])("gauge of %j at %s is %d%%", (variants, current, percent) => {
    expect(variantGauge(variants, current)).toBe(percent)
  })

  it.each([
    [undefined, "Default"],
    ["xhigh", "xHigh"],
    ["medium", "Medium"],
  ])("variant label %s", (v, label) => {
    expect(variantLabel(v)).toBe(label)
  })

  const m = (id: string, providerName = "P") => ({ id, name: id, provider: { id: "p", name: providerName } as never })
  it.each([
    ["claude-sonnet", { key: "anthropic" }],
    ["o3-mini", { key: "openai" }],
    ["gemini-pro", { key: "google" }],
    ["grok-2", { key: "xai" }],
    ["llama-3", { key: "meta" }],
    ["deepseek-chat", { name: "Zentil" }],
    ["mystery", { name: "P" }],
  ])("source of %s", (id, source) => {
    expect(modelSource(m(id))).toEqual(source)
  })

  it("credit hints and costlier-model questions", () => {
    expect(creditHint(m("qwen3.6-plus"))).toBe("积分消耗：2x")
    expect(creditHint(m("Kimi-K2.5"))).toBe("积分消耗：4x")
    expect(creditHint(m("MiniMax-M2.7"))).toBe("积分消耗：1x")
    expect(creditHint(m("gpt"))).toBeUndefined()
    expect(costConfirmation("zentil-backend", "Pro/moonshotai/Kimi-K2.5", "Kimi")).toBe(
      "你选择了 Kimi 模型，积分消耗为 MiniMax M2.7 的 4 倍。\n确定切换吗？",
    )
    expect(costConfirmation("x", "qwen3.6-plus", "Q")).toBe(
      "你选择了 Q 模型，积分消耗为 MiniMax M2.7 的 2 倍。\n支持百万上下文 · 图像/视频理解。\n确定切换吗？",
    )
    expect(costConfirmation("x", "MiniMax-M2.7", "M")).toBeUndefined()
  })

  it("agent labels and group order: popular first in their order, others as first seen, names sorted", () => {
    expect([agentLabel("build"), agentLabel("plan"), agentLabel("docs")]).toEqual(["执行", "计划", "docs"])
    const row = (pid: string, name: string) => ({ name, provider: { id: pid, name: pid.toUpperCase() } })
    const groups = groupModels([row("zeta", "b"), row("openai", "y"), row("alpha", "a"), row("anthropic", "x"), row("openai", "c")], ["anthropic", "openai"])
    expect(groups.map((g) => [g.provider, g.items.map((i) => i.name)])).toEqual([
      ["ANTHROPIC", ["x"]],
      ["OPENAI", ["c", "y"]],
      ["ZETA", ["b"]],
      ["ALPHA", ["a"]],
    ])
  })
})
