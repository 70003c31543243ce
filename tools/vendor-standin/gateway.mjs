// The stand-in's model gateway: OpenAI-compatible chat completions under /newapi/v1, answered from
// a script in the agent's fake-provider format ({"main": [[action, …], …], "title": [[…]]}), or,
// when a purpose has no scripted reply left, by a built-in demo: look at the project with a
// read-only tool, write a note when asked to (the agent asks permission), and answer in Markdown
// with math and code. Every reply streams as server-sent events.

import { readFileSync } from "node:fs"

const TITLE_PROMPT_HEAD = "You write the title of a conversation between a user and an AI assistant.".slice(0, 40)
export const GATEWAY_MODEL = "zentil-standin"
const EDIT_WORDS = /\b(edit|write|change|fix|create|note)\b|修改|编辑|写|创建|改/i

/** The purpose of a request: "title" for the agent's title prompt, else "main". */
export function purposeOf(body) {
  const first = Array.isArray(body?.messages) ? body.messages[0] : undefined
  return first?.role === "system" && typeof first.content === "string" && first.content.startsWith(TITLE_PROMPT_HEAD) ? "title" : "main"
}

const textOf = (content) =>
  typeof content === "string" ? content : Array.isArray(content) ? content.map((c) => (typeof c?.text === "string" ? c.text : "")).join("") : ""

/** Checks one action of the fake-provider format; returns it normalised or undefined. */
export function actionFromJson(value) {
  if (!value || typeof value !== "object") return undefined
  if (typeof value.text === "string") return { kind: "text", text: value.text }
  if (typeof value.reasoning === "string") return { kind: "reasoning", text: value.reasoning }
  if (value.tool_call && typeof value.tool_call.name === "string") {
    const args = value.tool_call.arguments
    return {
      kind: "tool_call",
      name: value.tool_call.name,
      arguments: typeof args === "string" ? args : JSON.stringify(args ?? {}),
      split: Math.max(1, Number(value.tool_call.split ?? 1) | 0),
      id: typeof value.tool_call.id === "string" ? value.tool_call.id : undefined,
    }
  }
  if (Array.isArray(value.usage)) return { kind: "usage", prompt: Number(value.usage[0] ?? 0), completion: Number(value.usage[1] ?? 0) }
  if (typeof value.finish === "string") return { kind: "finish", reason: value.finish }
  if (value.http_error && typeof value.http_error === "object") return { kind: "http_error", status: Number(value.http_error.status ?? 500), body: value.http_error.body }
  if (typeof value.delay_ms === "number") return { kind: "delay", ms: Math.min(60_000, Math.max(0, value.delay_ms)) }
  return undefined
}

/** Reads a script file; throws with the file name on a malformed one. */
export function loadScript(path) {
  const script = JSON.parse(readFileSync(path, "utf8"))
  if (!script || typeof script !== "object" || Array.isArray(script)) throw new Error(`${path}: not a JSON object`)
  const queues = {}
  for (const [purpose, replies] of Object.entries(script)) {
    if (!Array.isArray(replies)) throw new Error(`${path}: ${purpose} is not a list of replies`)
    queues[purpose] = replies.map((reply) =>
      (Array.isArray(reply) ? reply : []).map((a) => {
        const action = actionFromJson(a)
        if (!action) throw new Error(`${path}: unknown action ${JSON.stringify(a)}`)
        return action
      }),
    )
  }
  return queues
}

const words = (text) => text.match(/\S+\s*/g) ?? []
const say = (text) => words(text).map((w) => ({ kind: "text", text: w }))

const ANSWER = (question) =>
  `Here is what I found about **${question.slice(0, 80).replace(/[*_`]/g, "")}**.\n\n` +
  "1. The project is laid out as shown by the listing above.\n" +
  "2. A quick estimate uses the familiar area formula $A = \\pi r^2$, and for sums\n\n" +
  "$$\\sum_{k=1}^{n} k = \\frac{n(n+1)}{2}$$\n\n" +
  "A small helper in TypeScript:\n\n" +
  "```ts\nexport function area(r: number): number {\n  return Math.PI * r * r\n}\n```\n\n" +
  "| step | status |\n| --- | --- |\n| read the project | done |\n| answer | done |\n\n" +
  "This answer comes from the offline stand-in gateway."

/** The built-in conversation: decided from the request alone, so it needs no state. */
export function demoReply(body) {
  if (purposeOf(body) === "title") return [...say("Offline demo conversation"), { kind: "finish", reason: "stop" }]
  const messages = Array.isArray(body?.messages) ? body.messages : []
  const tools = new Set((Array.isArray(body?.tools) ? body.tools : []).map((t) => t?.function?.name).filter(Boolean))
  const lastUser = [...messages].reverse().find((m) => m?.role === "user")
  const question = textOf(lastUser?.content).trim() || "your question"
  const sinceUser = messages.slice(messages.lastIndexOf(lastUser) + 1)
  const calls = sinceUser.filter((m) => m?.role === "assistant").flatMap((m) => (Array.isArray(m.tool_calls) ? m.tool_calls : []))
  const called = new Set(calls.map((c) => c?.function?.name))
  const look = tools.has("list") ? "list" : tools.has("glob") ? "glob" : undefined
  if (look && !called.has(look)) {
    return [
      { kind: "reasoning", text: "**Looking at the project** to see what is there." },
      { kind: "tool_call", name: look, arguments: look === "glob" ? '{"pattern":"*"}' : "{}", split: 2, id: `call_${look}_${messages.length}` },
      { kind: "finish", reason: "tool_calls" },
    ]
  }
  const writer = tools.has("write") ? "write" : undefined
  if (writer && EDIT_WORDS.test(question) && !called.has(writer)) {
    const content = `# Notes\n\nWritten by the offline demo for: ${question.slice(0, 200)}\n`
    return [
      ...say("I will write a short note file for you. "),
      { kind: "tool_call", name: writer, arguments: JSON.stringify({ filePath: "zentil-demo-notes.md", content }), split: 3, id: `call_write_${messages.length}` },
      { kind: "finish", reason: "tool_calls" },
    ]
  }
  return [...say(ANSWER(question)), { kind: "usage", prompt: 120, completion: 80 }, { kind: "finish", reason: "stop" }]
}

const chunk = (delta, extra = {}) => ({ id: "chatcmpl-standin", object: "chat.completion.chunk", model: GATEWAY_MODEL, choices: [{ index: 0, delta, ...extra }] })

/** Writes actions as an event stream; honours delays between chunks. */
export async function streamActions(response, actions, headers = {}, chunkDelayMs = 15) {
  const first = actions.find((a) => a.kind !== "delay")
  if (first?.kind === "http_error") {
    response.writeHead(first.status, { "Content-Type": "application/json", ...headers })
    response.end(typeof first.body === "string" ? first.body : JSON.stringify(first.body ?? { error: { message: "scripted error" } }))
    return
  }
  response.writeHead(200, { "Content-Type": "text/event-stream", "Cache-Control": "no-cache", ...headers })
  const send = (value) => response.write(`data: ${JSON.stringify(value)}\n\n`)
  const pause = (ms) => new Promise((r) => setTimeout(r, ms))
  let toolIndex = 0
  for (const a of actions) {
    if (response.destroyed) return
    if (a.kind === "delay") await pause(a.ms)
    else if (a.kind === "text") send(chunk({ content: a.text }))
    else if (a.kind === "reasoning") send(chunk({ reasoning_content: a.text }))
    else if (a.kind === "tool_call") {
      const index = toolIndex++
      const piece = Math.ceil(a.arguments.length / a.split) || 1
      for (let k = 0; k < a.split; k++) {
        const call = { index, function: { arguments: a.arguments.slice(k * piece, (k + 1) * piece) } }
        if (k === 0) Object.assign(call, { type: "function", ...(a.id ? { id: a.id } : {}), function: { name: a.name, arguments: call.function.arguments } })
        send(chunk({ tool_calls: [call] }))
      }
    } else if (a.kind === "usage")
      send({ id: "chatcmpl-standin", choices: [], usage: { prompt_tokens: a.prompt, completion_tokens: a.completion, total_tokens: a.prompt + a.completion } })
    else if (a.kind === "finish") send(chunk({}, { finish_reason: a.reason }))
    if (chunkDelayMs > 0 && a.kind !== "delay") await pause(chunkDelayMs)
  }
  response.end("data: [DONE]\n\n")
}

/** The gateway's request handling; `authorized(token)` tells whether a bearer token is known. */
export function createGateway({ script, authorized, print = () => {}, chunkDelayMs = 15 }) {
  const queues = script ? structuredClone(script) : {}
  return {
    models: () => ({ object: "list", data: [{ id: GATEWAY_MODEL, object: "model", owned_by: "zentil" }] }),
    async complete(request, body, response, headers) {
      const token = /^Bearer\s+(.+)$/i.exec(request.headers.authorization ?? "")?.[1]
      if (!token || !authorized(token)) {
        response.writeHead(401, { "Content-Type": "application/json", ...headers })
        response.end(JSON.stringify({ error: { message: "invalid token", type: "invalid_request_error" } }))
        return
      }
      const purpose = purposeOf(body)
      const actions = queues[purpose]?.length ? queues[purpose].shift() : demoReply(body)
      print(`chat completion (${purpose}), ${actions.length} actions`)
      await streamActions(response, actions, headers, chunkDelayMs)
    },
  }
}
