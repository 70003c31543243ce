// @vitest-environment node
import { describe, expect, it } from "vitest"
import en from "../../i18n/app/en.json"
import { makeTranslate } from "../../i18n/translate"
import { formatError, formatInitError, safeJson } from "./format-error"

const t = makeTranslate(() => en)
const RULE = "─".repeat(40)

function withStack<E extends Error>(error: E, stack: string | undefined): E {
  Object.defineProperty(error, "stack", { value: stack })
  return error
}

describe("formatError", () => {
  it("writes each cause once, under a rule and 'Caused by:'", () => {
    const root = withStack(new Error("disk full"), "Error: disk full\n    at write (fs.ts:1)")
    const middle = withStack(new Error("disk full", { cause: root }), undefined) // same message: not repeated
    const top = withStack(new TypeError("disk full", { cause: middle }), "    at save (store.ts:9)")
    expect(formatError(top, t)).toBe(
      [
        "TypeError: disk full\nat save (store.ts:9)",
        // the duplicate's own head is dropped; its cause keeps the stack without the repeated first line
        `\n${RULE}\nCaused by:\nat write (fs.ts:1)`,
      ].join("\n\n"),
    )
  })

  it("formats texts, nothing, plain values and structured errors", () => {
    const cases: [unknown, string][] = [
      [undefined, "Unknown error"],
      ["the server went away", "the server went away"],
      [{ code: 7, list: [1n] }, '{\n  "code": 7,\n  "list": [\n    "1"\n  ]\n}'],
      [{ name: "ProviderInitError", data: { providerID: "acme" } }, 'ProviderInitError\nFailed to initialize provider "acme". Check credentials and configuration.'],
    ]
    for (const [error, text] of cases) expect(formatError(error, t)).toBe(text)
  })

  it("drops a text or structured cause that repeats its parent's message", () => {
    const init = { name: "UnknownError", data: { message: "boom" } }
    expect(formatError(withStack(new Error("boom", { cause: init }), undefined), t)).toBe("Error: boom")
    expect(formatError(withStack(new Error("boom", { cause: "boom" }), undefined), t)).toBe("Error: boom")
    expect(formatError(withStack(new Error("boom", { cause: "why" }), undefined), t)).toBe(`Error: boom\n\n\n${RULE}\nCaused by:\nwhy`)
  })
})

describe("safeJson", () => {
  it("writes repeated and self-referring objects as [Circular] and never fails", () => {
    const loop: Record<string, unknown> = { a: 1 }
    loop.self = loop
    expect(JSON.parse(safeJson(loop))).toEqual({ a: 1, self: "[Circular]" })
    expect(formatError(loop, t)).toContain('"self": "[Circular]"')
    expect(safeJson(undefined)).toBe("undefined")
    expect(safeJson(Symbol.for("x"))).toBe("Symbol(x)")
    const throwing = { toJSON: () => { throw new Error("no") } }
    expect(safeJson(throwing)).toBe("[object Object]")
  })
})

describe("the agent server's start-up errors in words", () => {
  const cases: [string, Record<string, unknown>, string][] = [
    ["MCPFailed", { name: "github" }, 'MCP server "github" failed. Note, Zentil does not support MCP authentication yet.'],
    ["MCPFailed", { name: 3 }, 'MCP server "" failed. Note, Zentil does not support MCP authentication yet.'],
    ["ProviderAuthError", { providerID: "openai", message: "bad key" }, "Provider authentication failed (openai): bad key"],
    ["ProviderAuthError", { message: { code: 1 } }, 'Provider authentication failed (unknown): {\n  "code": 1\n}'],
    [
      "APIError",
      { message: "Too many requests", statusCode: 429, isRetryable: true, responseBody: '{"error":"slow down"}' },
      'Too many requests\nStatus: 429\nRetryable: true\nResponse body:\n{"error":"slow down"}',
    ],
    ["APIError", { statusCode: "500", responseBody: "" }, "API error"],
    [
      "ProviderModelNotFoundError",
      { providerID: "anthropic", modelID: "claude-9", suggestions: ["claude-3", "claude-4"] },
      "Model not found: anthropic/claude-9\nDid you mean: claude-3, claude-4\nCheck your config (zentil.json) provider/model names",
    ],
    ["ProviderModelNotFoundError", { providerID: "a", modelID: "b", suggestions: [] }, "Model not found: a/b\nCheck your config (zentil.json) provider/model names"],
    ["ProviderInitError", {}, 'Failed to initialize provider "unknown". Check credentials and configuration.'],
    ["ConfigJsonError", { path: "/c/zentil.json", message: "Unexpected }" }, "Config file at /c/zentil.json is not valid JSON(C): Unexpected }"],
    ["ConfigJsonError", { path: "/c/zentil.json" }, "Config file at /c/zentil.json is not valid JSON(C)"],
    [
      "ConfigDirectoryTypoError",
      { dir: "agents", path: "/c/.zentil", suggestion: "agent" },
      'Directory "agents" in /c/.zentil is not valid. Rename the directory to "agent" or remove it. This is a common typo.',
    ],
    ["ConfigFrontmatterError", { path: "/c/a.md", message: "bad yaml" }, "Failed to parse frontmatter in /c/a.md:\nbad yaml"],
    [
      "ConfigInvalidError",
      { path: "/c/zentil.json", issues: [{ message: "Expected string", path: ["provider", "openai", "model"] }] },
      "Config file at /c/zentil.json is invalid\n↳ Expected string provider.openai.model",
    ],
    ["ConfigInvalidError", { path: "/c/z.json", message: "2 problems", issues: [] }, "Config file at /c/z.json is invalid: 2 problems"],
    ["UnknownError", { message: "something odd" }, "something odd"],
    ["SomethingNew", { detail: 1 }, '{\n  "detail": 1\n}'],
  ]
  it.each(cases)("%s %j", (name, data, text) => {
    expect(formatInitError({ name, data }, t)).toBe(text)
  })
})
