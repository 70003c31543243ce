// @vitest-environment node
import { describe, expect, it } from "vitest"
import { activeCommand, insertCustomCommand, mentionItems, popoverFor, removeLeadingCommand, slashItems } from "./suggestions"

describe("lists of the composer", () => {
  it.each([
    ["see @sr", { kind: "at", query: "sr" }],
    ["mail a@", { kind: "at", query: "" }],
    ["/rev", { kind: "slash", query: "rev" }],
    ["word /", { kind: "slash", query: "" }],
    ["a/b", undefined],
    ["@x done", undefined],
  ])("text %j opens %j", (before, expected) => {
    expect(popoverFor(before)).toEqual(expected)
  })

  it("orders agents, open tabs (deduplicated), then found files, and leaves primary agents out", () => {
    const items = mentionItems({
      agents: [
        { name: "build", mode: "primary" },
        { name: "helper", mode: "subagent" },
        { name: "quiet", mode: "all", hidden: true },
      ],
      tabs: ["b.ts", "a.ts", "b.ts"],
      found: ["a.ts", "c.ts"],
      query: "",
    })
    expect(items.map((i) => i.display)).toEqual(["@helper", "b.ts", "a.ts", "c.ts"])
  })

  it("lists custom commands before enabled built-in ones with a trigger", () => {
    const items = slashItems({
      commands: [{ name: "review", source: "skill" }],
      builtin: [
        { id: "session.undo", title: "Undo", slash: "undo" },
        { id: "session.redo", title: "Redo", slash: "redo", disabled: true },
        { id: "suggested.session.undo", title: "Undo", slash: "undo" },
        { id: "file.save", title: "Save" },
      ],
      query: "",
    })
    expect(items.map((i) => `${i.type}:${i.trigger}`)).toEqual(["custom:review", "builtin:undo"])
  })

  it.each([
    ["word /rev", 9, { text: "word /review ", cursor: 13 }],
    ["word", 4, { text: "word /review ", cursor: 13 }],
    ["", 0, { text: "/review ", cursor: 8 }],
    ["a  b", 2, { text: "a /review  b", cursor: 10 }],
  ])("choosing review in %j at %d", (text, cursor, expected) => {
    expect(insertCustomCommand(text, cursor, "review")).toEqual(expected)
  })

  it("finds the active command and removes its leading form", () => {
    const items = [{ trigger: "review" }]
    expect(activeCommand("please /review this", items)).toEqual({ trigger: "review" })
    expect(activeCommand("/other", items)).toBeUndefined()
    expect(removeLeadingCommand("/review src", "review")).toBe("src")
    expect(removeLeadingCommand("x /review", "review")).toBeUndefined()
  })
})
