// @vitest-environment node
import { describe, expect, it } from "vitest"
import type { Message } from "../../client/types"
import enApp from "../../i18n/app/en.json"
import zhApp from "../../i18n/app/zh.json"
import { layer, makeTranslate } from "../../i18n/translate"
import { sessionCommand } from "./command-entry"
import { breakdown, characterCounts, progressDash, usageMessage, usagePercent } from "./context-usage"
import { redoStep, undoTarget } from "./revert"

describe("undo and redo targets", () => {
  const users = ["msg_1", "msg_3", "msg_5"]
  it("undo twice then redo once hides only the last exchange; redo again unreverts", () => {
    const first = undoTarget(users, undefined)
    expect(first).toBe("msg_5")
    const second = undoTarget(users, first)
    expect(second).toBe("msg_3")
    const redo = redoStep(users, second!)
    expect(redo).toEqual({ kind: "revert", messageID: "msg_5", active: "msg_3" })
    expect(redoStep(users, "msg_5")).toEqual({ kind: "unrevert", active: "msg_5" })
    expect(undoTarget(users, "msg_1")).toBeUndefined()
  })
})

describe("context usage", () => {
  const msg = (id: string, role: "user" | "assistant", tokens?: Record<string, unknown>): Message =>
    ({ id, sessionID: "s", role, time: { created: 0 }, tokens }) as Message

  it("uses the last assistant message with tokens", () => {
    const messages = [
      msg("1", "assistant", { input: 10, output: 5, reasoning: 0, cache: { read: 1, write: 0 } }),
      msg("2", "user"),
      msg("3", "assistant", { input: 0, output: 0 }),
    ]
    expect(usageMessage(messages)?.id).toBe("1")
    expect(usagePercent(16, 32)).toBe(50)
    expect(usagePercent(16, undefined)).toBeUndefined()
  })

  it("scales estimates down so the bar never passes 100%", () => {
    const counts = characterCounts(
      [
        { role: "user", parts: [{ id: "a", messageID: "m", type: "text", text: "x".repeat(400) }] },
        {
          role: "assistant",
          parts: [
            { id: "b", messageID: "m", type: "text", text: "y".repeat(400) },
            { id: "c", messageID: "m", type: "tool", state: { status: "completed", input: { a: 1, b: 2 }, output: "z".repeat(368) } },
          ],
        },
      ],
      "s".repeat(400),
    )
    expect(counts).toEqual({ system: 400, user: 400, assistant: 400, tool: 400 })
    const big = breakdown(counts, 1000)
    expect(big.find((s) => s.segment === "other")?.tokens).toBe(600)
    const small = breakdown(counts, 200)
    expect(small.reduce((a, s) => a + s.tokens, 0)).toBe(200)
    expect(small.reduce((a, s) => a + s.percent, 0)).toBeLessThanOrEqual(100)
    expect(breakdown(counts, 0)).toEqual([])
  })

  it("clamps the progress circle", () => {
    const full = progressDash(150, 2)
    expect(full.r).toBe(7)
    expect(full.offset).toBe(0)
    expect(progressDash(-5).offset).toBeCloseTo(progressDash(0).circumference)
  })
})

describe("session command entries", () => {
  const en = makeTranslate(() => enApp)
  const zh = makeTranslate(() => layer(enApp, zhApp))
  it.each([
    ["session.new", en, "New session", undefined],
    ["session.new", zh, "新建会话", undefined],
    ["session.undo", en, "Undo", "Undo the last message"],
    ["model.choose", en, "Choose model", "Select a different model"],
    ["session.unshare", zh, zhApp["command.session.unshare"], zhApp["command.session.unshare.description"]],
  ])("%s: a title, and a description only where the dictionary has one", (id, t, title, description) => {
    const entry = sessionCommand(t, id)
    expect(entry.title).toBe(title)
    expect(entry.description).toBe(description)
  })
})
