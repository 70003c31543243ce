// Run with: node --test tools/vendor-standin/
import assert from "node:assert/strict"
import { mkdtempSync, writeFileSync } from "node:fs"
import { tmpdir } from "node:os"
import { join } from "node:path"
import { after, before, describe, it } from "node:test"
import { demoReply, loadScript } from "./gateway.mjs"
import { startStandin } from "./server.mjs"

const dir = mkdtempSync(join(tmpdir(), "gateway-"))
const scriptPath = join(dir, "script.json")
writeFileSync(
  scriptPath,
  JSON.stringify({ main: [[{ reasoning: "hm" }, { text: "Hello " }, { text: "there" }, { tool_call: { name: "read", arguments: { filePath: "a" }, split: 3, id: "c1" } }, { usage: [10, 5] }, { finish: "tool_calls" }], [{ http_error: { status: 429, body: { error: { message: "slow down" } } } }]] }),
)

let standin
let token
before(async () => {
  standin = await startStandin({ quiet: true, script: scriptPath, chunkDelayMs: 0 })
  token = standin.state.users.get("demo").token
})
after(() => standin.server.close())

const complete = (body, auth = `Bearer ${token}`) =>
  fetch(`${standin.url}/newapi/v1/chat/completions`, { method: "POST", headers: { "Content-Type": "application/json", Authorization: auth }, body: JSON.stringify({ stream: true, ...body }) })

async function events(response) {
  const text = await response.text()
  const lines = text.split("\n\n").filter(Boolean).map((e) => e.replace(/^data: /, ""))
  assert.equal(lines.at(-1), "[DONE]")
  return lines.slice(0, -1).map((l) => JSON.parse(l))
}

describe("model gateway", () => {
  it("streams scripted replies in order, tool call arguments in pieces, then the next reply", async () => {
    const chunks = await events(await complete({ messages: [{ role: "user", content: "hi" }] }))
    const deltas = chunks.flatMap((c) => c.choices.map((ch) => ch.delta))
    assert.equal(deltas.map((d) => d.content ?? "").join(""), "Hello there")
    assert.equal(deltas[0].reasoning_content, "hm")
    const calls = deltas.flatMap((d) => d.tool_calls ?? [])
    assert.equal(calls.length, 3)
    assert.deepEqual([calls[0].id, calls[0].function.name], ["c1", "read"])
    assert.deepEqual(JSON.parse(calls.map((c) => c.function.arguments).join("")), { filePath: "a" })
    assert.equal(chunks.find((c) => c.usage)?.usage.total_tokens, 15)
    assert.equal(chunks.at(-1).choices[0].finish_reason, "tool_calls")

    const limited = await complete({ messages: [{ role: "user", content: "again" }] })
    assert.equal(limited.status, 429)
    assert.equal((await limited.json()).error.message, "slow down")
  })

  it("refuses unknown tokens", async () => {
    assert.equal((await complete({ messages: [] }, "Bearer sk-nobody")).status, 401)
    assert.equal((await complete({ messages: [] }, "")).status, 401)
  })

  it("falls back to the demo once the script is used up: a look at the project, then a Markdown answer", async () => {
    const tools = ["list", "write"].map((name) => ({ type: "function", function: { name } }))
    const first = await events(await complete({ tools, messages: [{ role: "user", content: "What is here?" }] }))
    const call = first.flatMap((c) => c.choices.flatMap((ch) => ch.delta.tool_calls ?? []))[0]
    assert.equal(call.function.name, "list")
  })
})

describe("demo conversation", () => {
  const tools = ["glob", "write"].map((name) => ({ type: "function", function: { name } }))
  const user = (content) => ({ role: "user", content })
  const looked = { role: "assistant", tool_calls: [{ id: "a", function: { name: "glob", arguments: "{}" } }] }
  const wrote = { role: "assistant", tool_calls: [{ id: "b", function: { name: "write", arguments: "{}" } }] }
  const names = (actions) => actions.filter((a) => a.kind === "tool_call").map((a) => a.name)
  const said = (actions) => actions.filter((a) => a.kind === "text").map((a) => a.text).join("")

  for (const [name, body, expected] of [
    ["looks first", { tools, messages: [user("Fix the notes")] }, ["glob"]],
    ["writes when asked to change something", { tools, messages: [user("Fix the notes"), looked, { role: "tool", content: "x" }] }, ["write"]],
    ["answers after writing", { tools, messages: [user("Fix the notes"), looked, { role: "tool" }, wrote, { role: "tool" }] }, []],
    ["answers a question without writing", { tools, messages: [user("Explain it"), looked, { role: "tool" }] }, []],
    ["answers without tools when the server offers none", { messages: [user("Explain it")] }, []],
    ["a new question looks again", { tools, messages: [user("a"), looked, { role: "tool" }, { role: "assistant", content: "ok" }, user("b")] }, ["glob"]],
  ])
    it(name, () => assert.deepEqual(names(demoReply(body)), expected))

  it("answers with math and code, and titles the conversation", () => {
    const answer = said(demoReply({ messages: [user("Explain it")] }))
    assert.match(answer, /\$A = \\pi r\^2\$/)
    assert.match(answer, /```ts\n/)
    const title = demoReply({ messages: [{ role: "system", content: "You write the title of a conversation between a user and an AI assistant.\nReply…" }, user("x")] })
    assert.equal(said(title), "Offline demo conversation")
  })

  it("rejects a malformed script with its file name", () => {
    const bad = join(dir, "bad.json")
    writeFileSync(bad, JSON.stringify({ main: [[{ dance: true }]] }))
    assert.throws(() => loadScript(bad), /bad\.json: unknown action/)
  })
})
