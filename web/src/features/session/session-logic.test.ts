import { createRoot, createSignal } from "solid-js"
import { afterEach, describe, expect, it, vi } from "vitest"
import type { Part } from "../../client/types"
import { acceptKey, createRespondedSet, hasAutoAcceptPermissionConfig, RESPONDED_LIMIT, shouldAutoAccept } from "./permission-rules"
import { computeStatusFromPart, cutRetryMessage, formatDuration, formatElapsed, retryCountdown } from "./status"
import { createThrottledValue } from "./throttle"
import { bashMarkdown, directoryOf, getDiagnostics, getToolInfo, relativizeProjectPaths, splitError, stripAnsi } from "./tool-info"

const part = (fields: Record<string, unknown>) => ({ id: "p", messageID: "m", ...fields }) as Part

describe("status phrase of a part", () => {
  it.each([
    [{ type: "tool", tool: "task" }, "ui.sessionTurn.status.delegating"],
    [{ type: "tool", tool: "todoread" }, "ui.sessionTurn.status.planning"],
    [{ type: "tool", tool: "read" }, "ui.sessionTurn.status.gatheringContext"],
    [{ type: "tool", tool: "glob" }, "ui.sessionTurn.status.searchingCodebase"],
    [{ type: "tool", tool: "webfetch" }, "ui.sessionTurn.status.searchingWeb"],
    [{ type: "tool", tool: "write" }, "ui.sessionTurn.status.makingEdits"],
    [{ type: "tool", tool: "bash" }, "ui.sessionTurn.status.runningCommands"],
    [{ type: "tool", tool: "mystery" }, undefined],
    [{ type: "tool", tool: "constructor" }, undefined],
    [{ type: "reasoning", text: "plain" }, "ui.sessionTurn.status.thinking"],
    [{ type: "text", text: "hi" }, "ui.sessionTurn.status.gatheringThoughts"],
    [{ type: "step-start" }, undefined],
  ])("%j → %s", (fields, key) => {
    expect(computeStatusFromPart(part(fields))?.key).toBe(key)
  })

  it("takes the shortest bold topic of a reasoning part, trimmed", () => {
    expect(computeStatusFromPart(part({ type: "reasoning", text: "\n  ** Planning the refactor ** then **more**" }))).toEqual({
      key: "ui.sessionTurn.status.thinkingWithTopic",
      params: { topic: "Planning the refactor" },
    })
  })
})

describe("formatters", () => {
  it.each([
    [0, "0s"],
    [59_999, "59s"],
    [60_000, "1m 0s"],
    [125_400, "2m 5s"],
  ])("elapsed %d ms → %s", (ms, text) => expect(formatElapsed(ms)).toBe(text))

  it.each([
    [7_400, "en", /^7\s?s$/],
    [60_000, "en", /^60\s?s$/],
    [125_000, "en", /^2\s?m\s+5\s?s$/],
    [120_000, "en", /^2\s?m$/],
  ])("duration %d ms in %s", (ms, locale, pattern) => expect(formatDuration(ms, locale)).toMatch(pattern))

  it("drops the Chinese list separator", () => expect(formatDuration(125_000, "zh")).not.toContain("、"))

  it.each([
    [7_400, 7],
    [500, 1],
    [0, 0],
    [-3_000, 0],
  ])("retry countdown %d ms ahead → %d s", (ahead, seconds) => expect(retryCountdown(1_000_000 + ahead, 1_000_000)).toBe(seconds))

  it("cuts a long retry message at 60 characters", () => {
    expect(cutRetryMessage("x".repeat(61))).toBe("x".repeat(60) + "...")
    expect(cutRetryMessage("x".repeat(60))).toBe("x".repeat(60))
  })
})

describe("tool views' helpers", () => {
  it.each([
    ["Error: NotFound: file missing", { title: "NotFound", message: "file missing" }],
    ["Error: A: b: c", { title: "A", message: "b: c" }],
    ["x".repeat(30) + ": tail", { message: "x".repeat(30) + ": tail" }],
    ["x".repeat(29) + ": tail", { title: "x".repeat(29), message: "tail" }],
    ["plain failure", { message: "plain failure" }],
  ])("splits %j", (text, card) => expect(splitError(text)).toEqual(card))

  it("shows at most three errors of the edited file, with 1-based locations", () => {
    const entry = (severity: number, line: number) => ({ severity, range: { start: { line, character: 0 } }, message: `m${line}` })
    const map = { "/p/a.ts": [entry(1, 0), entry(2, 1), entry(1, 2), entry(1, 3), entry(2, 4), entry(1, 5), entry(1, 6)], "/p/b.ts": [entry(1, 9)] }
    expect(getDiagnostics(map, "/p/a.ts").map((d) => d.message)).toEqual(["m0", "m2", "m3"])
    expect(getDiagnostics(map, "/p/c.ts")).toEqual([])
    expect(getDiagnostics(undefined, "/p/a.ts")).toEqual([])
  })

  it("knows each tool's icon and falls back to the name with mcp", () => {
    expect(getToolInfo("read")).toMatchObject({ icon: "glasses", key: "ui.tool.read" })
    expect(getToolInfo("my_server_tool")).toEqual({ icon: "mcp", title: "my_server_tool" })
    expect(getToolInfo("__proto__")).toEqual({ icon: "mcp", title: "__proto__" })
  })

  it("shows terminal output as text: escapes removed, fences unbreakable", () => {
    expect(stripAnsi("\u001b[31mred\u001b[0m \u001b]0;title\u0007ok")).toBe("red ok")
    expect(bashMarkdown("ls", undefined)).toBe("```command\n$ ls\n```")
    const md = bashMarkdown("cat x", "```\n<b>")
    expect(md.startsWith("````command\n$ cat x\n\n```\n<b>\n````")).toBe(true)
  })

  it("reads paths relative to the project", () => {
    expect(relativizeProjectPaths("see /p/src/a.ts and /p", "/p")).toBe("see src/a.ts and ")
    expect(directoryOf("/p/src/a.ts", "/p")).toBe("src/")
    expect(directoryOf(undefined)).toBe("/")
  })
})

describe("auto-accept of edits", () => {
  it.each([
    [undefined, false],
    ["allow", false],
    ["ask", true],
    [{ edit: "allow", write: "allow" }, false],
    [{ edit: "ask" }, true],
    [{ write: { "*.md": "allow", "*": "ask" } }, true],
    [{ edit: { "*": "allow" } }, false],
    [{ bash: "ask" }, false],
    [["ask"], false],
    [{ edit: ["ask"] }, false],
  ])("permission %j offers auto-accept: %s", (config, offered) => expect(hasAutoAcceptPermissionConfig(config)).toBe(offered))

  it("accepts edits only", () => {
    expect(["edit", "bash", "write", "doom_loop"].filter(shouldAutoAccept)).toEqual(["edit"])
  })

  it("keys by directory and session", () => {
    expect(acceptKey("ses_1", "/x")).not.toBe(acceptKey("ses_1", "/y"))
    expect(acceptKey("ses_1", "/项目")).toMatch(/^[A-Za-z0-9_-]+\/ses_1$/)
  })

  it("records each answer once, drops hour-old ones and never holds more than 1000", () => {
    let now = 0
    const set = createRespondedSet(() => now)
    expect(set.record("a")).toBe(true)
    expect(set.record("a")).toBe(false)
    now = 60 * 60 * 1000 + 1
    set.record("b")
    set.prune()
    expect(set.has("a")).toBe(false)
    for (let i = 0; i < RESPONDED_LIMIT + 5; i++) set.record(`p${i}`)
    set.prune()
    expect(set.size()).toBe(RESPONDED_LIMIT)
    expect(set.has("p0")).toBe(false)
    set.forget("p10")
    expect(set.record("p10")).toBe(true)
  })
})

describe("throttled value", () => {
  afterEach(() => vi.useRealTimers())

  it("applies at once after a quiet interval, then at most once per interval with the newest value", () => {
    vi.useFakeTimers()
    vi.setSystemTime(10_000)
    const { value, setSource, dispose } = createRoot((dispose) => {
      const [source, setSource] = createSignal("a")
      return { value: createThrottledValue(source, 2500), setSource, dispose }
    })
    expect(value()).toBe("a")
    vi.advanceTimersByTime(1000)
    setSource("b")
    expect(value()).toBe("a")
    vi.advanceTimersByTime(1000)
    setSource("c")
    vi.advanceTimersByTime(499)
    expect(value()).toBe("a")
    vi.advanceTimersByTime(1)
    expect(value()).toBe("c")
    vi.advanceTimersByTime(5000)
    setSource("d")
    expect(value()).toBe("d")
    dispose()
  })
})
