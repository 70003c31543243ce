// A ~150 KB Markdown answer streaming into the session page of the real window, from the
// scripted model provider through the app's own agent server, against its floor in the same run:
// a bare page in the same window appending the same text in the same steps over the same time.
// Each round: the longest gap between frames and the number over 100 ms while the answer
// streams and the turn ends, and how long after `session.idle` the turn's response shows the
// answer's end (the floor: after its last append).
//   dbus-run-session -- node bench/stream-window.mjs <zentil> <agentry-fake-provider> [rounds] [seconds]
// `seconds` is how long the provider takes to send the answer (default 15).
// ZENTIL_BENCH_PROBE=1 also prints, per round, where the page's time went: the Markdown renders
// over the bridge (count, bytes, time in flight) and when the turn's response first showed.
import { spawnSync } from "node:child_process"
import http from "node:http"
import { mkdirSync } from "node:fs"
import { dirname, join } from "node:path"
import { fileURLToPath } from "node:url"
import { Driver, agentApi, base64url, isolatedProfile, pageOrigin, sleep, useFakeModel } from "../shell/tests/e2e/harness.mjs"

const [app, fakeProvider] = process.argv.slice(2, 4)
const rounds = Number(process.argv[4] || 3)
const seconds = Number(process.argv[5] || 15)
if (!app || !fakeProvider) {
  console.error("usage: node bench/stream-window.mjs <zentil> <agentry-fake-provider> [rounds] [seconds]")
  process.exit(2)
}

// The answer and its chunks, as bench/event-bytes streams them.
const here = dirname(fileURLToPath(import.meta.url))
const made = spawnSync("python3", ["-c", "import json, stream_answer as s; t = s.answer(); print(json.dumps(s.chunks(t)))"], { cwd: here, encoding: "utf8" })
if (made.status !== 0) throw new Error(made.stderr)
const chunks = JSON.parse(made.stdout)
chunks.push("\n\nSTREAM-END\n")
const text = chunks.join("")
const delay = Math.max(1, Math.round((seconds * 1000) / chunks.length))

const profile = isolatedProfile()
const project = join(profile.root, "project")
mkdirSync(project)
const reply = [...chunks.flatMap((piece) => [{ text: piece }, { delay_ms: delay }]), { usage: [10, chunks.length] }, { finish: "stop" }]
const script = { main: Array.from({ length: rounds }, () => reply), title: Array.from({ length: rounds }, () => [{ text: "A long answer" }, { finish: "stop" }]) }
const { fake } = await useFakeModel(fakeProvider, profile, script)
const driver = new Driver(profile.env)

// Frames as the page's animation callbacks see them (epoch ms), until `__frames.stop` is set;
// `end` is the first frame whose check said the answer's end is shown, `streamed` the first
// whose other check said so.
const RECORD = `
  const [check, streamedCheck] = arguments
  const done = new Function(check)
  const streamed = new Function(streamedCheck)
  const rec = (window.__frames = { times: [], end: 0, streamed: 0, summary: 0, stop: false })
  const tick = (t) => {
    if (rec.stop) return
    const now = performance.timeOrigin + t
    rec.times.push(now)
    if (!rec.summary && document.querySelector('[data-slot="turn-summary"]')) rec.summary = now
    if (!rec.streamed && streamed()) rec.streamed = now
    if (!rec.end && done()) rec.end = now
    requestAnimationFrame(tick)
  }
  requestAnimationFrame(tick)`

function gaps(times, from, to) {
  let longest = 0
  let over = 0
  for (let i = 1; i < times.length; i++) {
    if (times[i] < from || times[i - 1] > to) continue
    const gap = times[i] - times[i - 1]
    longest = Math.max(longest, gap)
    if (gap > 100) over++
  }
  return { longest, over }
}

// Notes when each session goes idle, from the agent server's event stream.
function watchIdle(server) {
  const idle = new Map()
  const url = new URL(server.url.replace(/\/$/, "") + "/global/event")
  const headers = server.password ? { authorization: "Basic " + Buffer.from(`agentry:${server.password}`).toString("base64") } : {}
  const req = http.get(url, { headers }, (res) => {
    let pending = ""
    res.setEncoding("utf8")
    res.on("data", (chunk) => {
      pending += chunk
      const lines = pending.split("\n")
      pending = lines.pop()
      for (const line of lines) {
        if (!line.startsWith("data: ") || !line.includes('"session.idle"')) continue
        const id = JSON.parse(line.slice(6)).payload?.properties?.sessionID
        if (id && !idle.has(id)) idle.set(id, Date.now())
      }
    })
  })
  req.on("error", () => {})
  return { idle, close: () => req.destroy() }
}

// The answer's end in the response a finished turn shows, and in the answer as it streams.
const ends = (selector) => `return [...document.querySelectorAll('${selector}')].some((m) => (m.lastElementChild?.textContent ?? "").includes("STREAM-END"))`
const SHOWN = ends('[data-slot="turn-summary"] [data-component="markdown"]')
const STREAMED = ends('[data-slot="turn-live"] [data-component="markdown"], [data-component="text-part"] [data-component="markdown"], [data-slot="turn-summary"] [data-component="markdown"]')

// Markdown renders over the bridge while the answer streams: count, bytes sent, time in flight.
const PROBE = `
  const handler = window.webkit?.messageHandlers?.zentil
  const stats = (window.__probe = { renders: 0, bytes: 0, inFlight: 0, longest: 0, largest: 0 })
  if (!handler || handler.__probed) return
  // The bridge object is frozen; its message handler is not.
  const post = handler.postMessage.bind(handler)
  handler.__probed = true
  handler.postMessage = (message) => {
    if (message?.command !== "parse_markdown_command") return post(message)
    const start = performance.now()
    const size = String(message.args?.markdown ?? "").length
    const done = () => {
      const p = window.__probe, took = performance.now() - start
      p.renders++; p.bytes += size; p.inFlight += took
      p.longest = Math.max(p.longest, took); p.largest = Math.max(p.largest, size)
    }
    const result = post(message)
    result.then(done, done)
    return result
  }`
const probing = process.env.ZENTIL_BENCH_PROBE === "1"

async function appRound(server, watcher) {
  const api = agentApi(server)
  const id = (await api("POST", "/session", project, {})).json.id
  await driver.openSession(project, id, 60000)
  await sleep(1000)
  if (probing) await driver.execute(PROBE)
  await driver.execute(RECORD, [SHOWN, STREAMED])
  const sent = Date.now()
  void api("POST", `/session/${id}/message`, project, { parts: [{ type: "text", text: "write it" }] })
  await driver.waitFor(() => driver.execute("return window.__frames.end"), "the answer's end in the response", 600000)
  await sleep(1000)
  const rec = await driver.execute("window.__frames.stop = true; return window.__frames")
  const idle = await driver.waitFor(() => watcher.idle.get(id), "session.idle", 60000)
  const probe = probing ? await driver.execute("return window.__probe") : undefined
  return { ...gaps(rec.times, sent, rec.end), end: rec.end - idle, streamedEnd: rec.streamed - idle, summary: rec.summary - idle, streamed: idle - sent, probe }
}

// The same text appended to a plain <pre> in the same steps: what the agent sends at most every
// 50 ms, spread over the time the app's stream took.
const FLOOR = `
  const [chunks, duration] = arguments
  document.documentElement.innerHTML = '<body style="margin:8px"><pre style="white-space:pre-wrap;font:13px monospace"></pre></body>'
  const pre = document.querySelector("pre")
  const rec = (window.__frames = { times: [], end: 0, stop: false })
  let last = 0
  let sent = 0
  const tick = (t) => {
    if (rec.stop) return
    const now = performance.timeOrigin + t
    rec.times.push(now)
    if (last && !rec.end && now > last) rec.end = now
    requestAnimationFrame(tick)
  }
  requestAnimationFrame(tick)
  const start = Date.now()
  const step = () => {
    const due = Math.min(chunks.length, Math.ceil(((Date.now() - start) / duration) * chunks.length))
    if (due > sent) pre.append(chunks.slice(sent, due).join(""))
    sent = due
    if (sent < chunks.length) return setTimeout(step, 50)
    last = Date.now()
    setTimeout(() => { rec.stop = true; window.__floor = { ...rec, last, start } }, 1000)
  }
  setTimeout(step, 50)`

async function floorRound(duration) {
  await driver.navigate("about:blank")
  await driver.execute(FLOOR, [chunks, duration])
  const rec = await driver.waitFor(() => driver.execute("return window.__floor ?? null"), "the floor's stream", duration + 120000)
  // no frame after the last append within its second: the last one seen
  const end = rec.end || rec.times[rec.times.length - 1] || rec.last
  return { ...gaps(rec.times, rec.start, end), end: end - rec.last }
}

const fmt = (r) => `longest gap ${String(Math.round(r.longest)).padStart(5)} ms, ${String(r.over).padStart(3)} over 100 ms, end shown ${(r.end / 1000).toFixed(2)} s after the last event`
let watcher
try {
  await driver.startSignedIn(app)
  const server = await driver.agentServer()
  watcher = watchIdle(server)
  await sleep(500)
  const origin = pageOrigin(await driver.url())
  console.log(`a ${(Buffer.byteLength(text) / 1024).toFixed(1)} KB answer in ${chunks.length} chunks over ~${seconds} s, ${rounds} rounds`)
  for (let round = 1; round <= rounds; round++) {
    await driver.navigate(`${origin}/${base64url(project)}/session`)
    const page = await appRound(server, watcher)
    const floor = await floorRound(page.streamed)
    console.log(`round ${round}: app   ${fmt(page)} (stream ${(page.streamed / 1000).toFixed(1)} s; streamed end shown ${(page.streamedEnd / 1000).toFixed(2)} s after it)`)
    if (page.probe) {
      const p = page.probe
      console.log(
        `round ${round}: probe: response shown ${(page.summary / 1000).toFixed(2)} s after the last event; ${p.renders} renders over the bridge, ` +
          `${(p.bytes / 1024).toFixed(0)} KB (largest ${(p.largest / 1024).toFixed(1)} KB), ${Math.round(p.inFlight)} ms in flight (longest ${Math.round(p.longest)} ms)`,
      )
    }
    console.log(`round ${round}: floor ${fmt(floor)}`)
    console.log(`round ${round}: longest gap ${(page.longest / Math.max(1, floor.longest)).toFixed(2)}x the floor's`)
  }
} catch (e) {
  console.error(e)
  console.log("--- application and driver output ---\n" + driver.output.slice(-3000))
  process.exitCode = 1
} finally {
  watcher?.close()
  await driver.stop().catch(() => {})
  fake.stop()
  await profile.cleanup()
}
