// A ~150 KB Markdown answer streaming into the session page of the real window, from the
// scripted model provider through the app's own agent server, against its floor in the same run:
// a bare page appending the same text in the same steps over the same time, in a bare GTK 4 +
// WebKitGTK window (build/bench/bare_window) on the same display. The floor has a web process of
// its own, so each side's first round pays its own first drawing and neither inherits the other's;
// the window under test is raised for its round. On a software GL (Xvfb) the app paints without GL
// compositing while the floor keeps the engine's default, whose first round compiles shaders.
// The first round loads the session page (the first answer after the app starts); each later one
// opens a new session in the same page, as a user does.
// Each round: the longest gap between frames and the number over 100 ms while the answer
// streams and the turn ends, and how long after `session.idle` the turn's response shows the
// answer's end (the floor: after its last append).
//   dbus-run-session -- node bench/stream-window.mjs <zentil> <agentry-fake-provider> [rounds] [seconds] [bare_window]
// `seconds` is how long the provider takes to send the answer (default 15).
// ZENTIL_BENCH_CODE=typescript streams TypeScript code blocks in place of Python ones.
// ZENTIL_BENCH_PROBE=1 also prints, per round, where the page's time went: the Markdown renders
// over the bridge (count, bytes, time in flight) and when the turn's response first showed.
// ZENTIL_BENCH_FRAMES=1 prints, per round, the longest frames of the app and the floor with what
// filled them: the engine's own update after the frame's callbacks (style, layout, paint: from the
// frame to a message posted in it), the tasks before the next frame, and the page's changes
// (nodes added and removed, attributes written; the first few removals and writes named, with
// where they happened); ZENTIL_BENCH_FRAMES=layout also times a forced
// layout after every change (style and layout apart from paint). Both also print the CPU time of
// the web process's main thread, its software GL rasterisers and its other threads in each round.
// ZENTIL_BENCH_STILL=1 turns the page's animations off in the app's rounds (what they cost).
// ZENTIL_BENCH_STILL_CSS=<rules> puts other rules in their place (e.g. one animation only).
// The floor's page does not scroll: what it appends below its first screen is never drawn.
// ZENTIL_BENCH_FLOOR=follow makes its text a scroller filling the window that follows its end, as
// the session page follows the answer; ZENTIL_BENCH_FLOOR=follow-cpu also paints the floor without
// GL compositing, as the app is painted on a software GL (what following costs the engine itself).
// ZENTIL_BENCH_PERF=<dir> records the web process with perf during the first app round and prints
// where its threads spent the samples, overall and in the longest gaps (by library).
import { spawn, spawnSync } from "node:child_process"
import http from "node:http"
import { existsSync, mkdirSync, readdirSync, readFileSync } from "node:fs"
import { dirname, join, resolve } from "node:path"
import { fileURLToPath } from "node:url"
import { family } from "./procs.mjs"
import { Driver, agentApi, base64url, isolatedProfile, sleep, useFakeModel } from "../shell/tests/e2e/harness.mjs"
import { FRAMES, frameMode, frameReport } from "./frames.mjs"

const [app, fakeProvider] = process.argv.slice(2, 4)
const rounds = Number(process.argv[4] || 3)
const seconds = Number(process.argv[5] || 15)
const bare = process.argv[6] || resolve(dirname(app ?? "."), "..", "bench", "bare_window")
if (!app || !fakeProvider || !existsSync(bare)) {
  console.error("usage: node bench/stream-window.mjs <zentil> <agentry-fake-provider> [rounds] [seconds] [bare_window]  (bare_window: build/bench/bare_window)")
  process.exit(2)
}

// The answer and its chunks, as bench/event-bytes streams them.
const here = dirname(fileURLToPath(import.meta.url))
const made = spawnSync("python3", ["-c", "import json, sys, stream_answer as s; t = s.answer(code=sys.argv[1]); print(json.dumps(s.chunks(t)))", process.env.ZENTIL_BENCH_CODE || "python"], {
  cwd: here,
  encoding: "utf8",
})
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
const bareProfile = isolatedProfile()
if (process.env.ZENTIL_BENCH_FLOOR === "follow-cpu") bareProfile.env.ZENTIL_BARE_PAINT = "cpu"
const bareDriver = new Driver(bareProfile.env)
// The top-level window of a process on the display, raised before its side's round.
function raise(pid) {
  const found = spawnSync("xdotool", ["search", "--onlyvisible", "--pid", String(pid)], { env: profile.env, encoding: "utf8" })
  const window = found.stdout.trim().split("\n").filter(Boolean).at(-1)
  if (!window) throw new Error(`no window of process ${pid}`)
  const r = spawnSync("xdotool", ["windowraise", window], { env: profile.env, encoding: "utf8" })
  if (r.status !== 0) throw new Error(`xdotool windowraise: ${r.stderr}`)
  if (!sized.has(pid)) {
    sized.add(pid)
    const size = spawnSync("xdotool", ["getwindowgeometry", window], { env: profile.env, encoding: "utf8" }).stdout.match(/Geometry: (\S+)/)?.[1]
    console.log(`  window of process ${pid}: ${size ?? "size unknown"}`)
  }
}
const sized = new Set()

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

// CPU ticks (1/100 s) of the web process's threads, by kind: its main thread, the software GL
// rasterisers, the rest.
function threadTicks(pid) {
  const out = { main: 0, gl: 0, other: 0 }
  let tids = []
  try {
    tids = readdirSync(`/proc/${pid}/task`)
  } catch {
    return out
  }
  for (const tid of tids) {
    try {
      const stat = readFileSync(`/proc/${pid}/task/${tid}/stat`, "utf8")
      const comm = stat.slice(stat.indexOf("(") + 1, stat.lastIndexOf(")"))
      const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ")
      const ticks = Number(fields[11]) + Number(fields[12])
      if (tid === String(pid)) out.main += ticks
      else if (comm.startsWith("llvmpipe")) out.gl += ticks
      else out.other += ticks
    } catch {}
  }
  return out
}
const cpuSince = (pid, before) => {
  const now = threadTicks(pid)
  return `web process CPU: main thread ${((now.main - before.main) / 100).toFixed(1)} s, software GL ${((now.gl - before.gl) / 100).toFixed(1)} s, other threads ${((now.other - before.other) / 100).toFixed(1)} s`
}

// perf on the app's web process: samples by thread and library, overall and inside given windows
// (epoch ms). perf's clock is CLOCK_MONOTONIC, as node's hrtime.
const perfDir = process.env.ZENTIL_BENCH_PERF
function startPerf(pid) {
  mkdirSync(perfDir, { recursive: true })
  const out = join(perfDir, "web.data")
  const proc = spawn("perf", ["record", "-F", "999", "-k", "CLOCK_MONOTONIC", "-p", String(pid), "-o", out], { stdio: "ignore" })
  const offset = Date.now() - Number(process.hrtime.bigint()) / 1e6
  return { proc, out, offset, stopped: new Promise((r) => proc.once("exit", r)) }
}
async function perfReport(perf, windows) {
  perf.proc.kill("SIGINT")
  await perf.stopped
  const script = spawnSync("perf", ["script", "-i", perf.out, "-F", "comm,tid,time,ip,dso"], { encoding: "utf8", maxBuffer: 1 << 30 })
  const samples = []
  for (const line of script.stdout.split("\n")) {
    const m = /^\s*(.+?)\s+(\d+)\s+([\d.]+):\s+[0-9a-f]+\s+\((.*)\)\s*$/.exec(line)
    if (!m) continue
    samples.push({ comm: m[1], tid: m[2], at: Number(m[3]) * 1000 + perf.offset, dso: m[4].replace(/^.*\//, "") })
  }
  const table = (list, title) => {
    const by = new Map()
    for (const s of list) {
      const key = `${s.comm} | ${s.dso}`
      by.set(key, (by.get(key) ?? 0) + 1)
    }
    const rows = [...by].sort((a, b) => b[1] - a[1]).slice(0, 14)
    console.log(`  perf ${title}: ${list.length} samples`)
    for (const [key, n] of rows) console.log(`    ${String(n).padStart(6)} ${((100 * n) / Math.max(1, list.length)).toFixed(1).padStart(5)}%  ${key}`)
  }
  table(samples, "whole round")
  for (const w of windows) table(samples.filter((s) => s.at >= w.from && s.at <= w.to), `gap of ${(w.to - w.from).toFixed(0)} ms at ${w.label}`)
}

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

async function appRound(server, watcher, round) {
  const api = agentApi(server)
  const id = (await api("POST", "/session", project, {})).json.id
  if (round === 1) await driver.openSession(project, id, 60000)
  else {
    await driver.pushRoute(`/${base64url(project)}/session/${id}`)
    await driver.waitFor(
      () => driver.execute(`return !!document.querySelector('[data-slot="session-composer"] [data-component="prompt-input"]') && !document.querySelector("[data-message-id]")`),
      "the new session's page",
      60000,
    )
  }
  await sleep(1000)
  if (probing) await driver.execute(PROBE)
  await driver.execute(RECORD, [SHOWN, STREAMED])
  if (frameMode) await driver.execute(FRAMES, [frameMode])
  if (process.env.ZENTIL_BENCH_STILL === "1")
    await driver.execute(`const s = document.createElement("style"); s.textContent = arguments[0]; document.head.append(s)`, [
      process.env.ZENTIL_BENCH_STILL_CSS || "*, *::before, *::after { animation: none !important; transition: none !important }",
    ])
  const webPid = frameMode ? family("zentil", profile.env.HOME).web[0] : undefined
  const perf = perfDir && round === 1 ? startPerf(family("zentil", profile.env.HOME).web[0]) : undefined
  const cpu = webPid ? threadTicks(webPid) : undefined
  const sent = Date.now()
  void api("POST", `/session/${id}/message`, project, { parts: [{ type: "text", text: "write it" }] })
  await driver.waitFor(() => driver.execute("return window.__frames.end"), "the answer's end in the response", 600000)
  await sleep(1000)
  const rec = await driver.execute("window.__frames.stop = true; return window.__frames")
  const idle = await driver.waitFor(() => watcher.idle.get(id), "session.idle", 60000)
  const probe = probing ? await driver.execute("return window.__probe") : undefined
  if (frameMode) {
    const detail = await driver.execute("window.__detail.stop = true; return window.__detail")
    frameReport("app", detail.frames, sent, rec.end)
    console.log(`  app: ${cpuSince(webPid, cpu)}`)
    const after = gaps(rec.times, rec.end + 1, rec.end + 1000)
    console.log(`  app: in the second after the end was shown: longest gap ${after.longest.toFixed(0)} ms, ${after.over} over 100 ms`)
  }
  if (perf) {
    const times = rec.times.filter((t) => t >= sent && t <= rec.end)
    const windows = times.slice(1).map((t, i) => ({ from: times[i], to: t })).sort((a, b) => b.to - b.from - (a.to - a.from)).slice(0, 4)
    await perfReport(perf, windows.map((w) => ({ ...w, label: `${((w.from - sent) / 1000).toFixed(2)} s` })))
  }
  return { ...gaps(rec.times, sent, rec.end), end: rec.end - idle, streamedEnd: rec.streamed - idle, summary: rec.summary - idle, streamed: idle - sent, probe }
}

// The same text appended to a plain <pre> in the same steps: what the agent sends at most every
// 50 ms, spread over the time the app's stream took.
const floorFollows = (process.env.ZENTIL_BENCH_FLOOR ?? "").startsWith("follow")
const FLOOR = `
  const [chunks, duration, follows] = arguments
  document.documentElement.innerHTML = follows
    ? '<body style="margin:0"><div style="position:fixed;inset:0;overflow:auto;padding:8px"><pre style="white-space:pre-wrap;font:13px monospace;margin:0"></pre></div></body>'
    : '<body style="margin:8px"><pre style="white-space:pre-wrap;font:13px monospace"></pre></body>'
  const pre = document.querySelector("pre")
  const scroller = follows ? pre.parentElement : undefined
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
    if (due > sent && scroller) scroller.scrollTop = scroller.scrollHeight
    sent = due
    if (sent < chunks.length) return setTimeout(step, 50)
    last = Date.now()
    setTimeout(() => { rec.stop = true; window.__floor = { ...rec, last, start } }, 1000)
  }
  setTimeout(step, 50)`

async function floorRound(duration) {
  raise(family("bare_window", bareProfile.env.HOME).main)
  await bareDriver.navigate("about:blank")
  await sleep(1000)
  if (frameMode) await bareDriver.execute(FRAMES, [frameMode])
  const webPid = frameMode ? family("bare_window", bareProfile.env.HOME).web[0] : undefined
  const cpu = webPid ? threadTicks(webPid) : undefined
  await bareDriver.execute(FLOOR, [chunks, duration, floorFollows])
  const rec = await bareDriver.waitFor(() => bareDriver.execute("return window.__floor ?? null"), "the floor's stream", duration + 120000)
  if (frameMode) {
    const detail = await bareDriver.execute("window.__detail.stop = true; return window.__detail")
    frameReport("floor", detail.frames, rec.start, rec.end || rec.last)
    console.log(`  floor: ${cpuSince(webPid, cpu)}`)
  }
  // no frame after the last append within its second: the last one seen
  const end = rec.end || rec.times[rec.times.length - 1] || rec.last
  return { ...gaps(rec.times, rec.start, end), end: end - rec.last }
}

const fmt = (r) => `longest gap ${String(Math.round(r.longest)).padStart(5)} ms, ${String(r.over).padStart(3)} over 100 ms, end shown ${(r.end / 1000).toFixed(2)} s after the last event`
let watcher, barePid
try {
  await bareDriver.start()
  await bareDriver.newSession(bare)
  barePid = family("bare_window", bareProfile.env.HOME).main
  await bareDriver.navigate("about:blank")
  await driver.startSignedIn(app)
  const server = await driver.agentServer()
  watcher = watchIdle(server)
  await sleep(500)
  console.log(`a ${(Buffer.byteLength(text) / 1024).toFixed(1)} KB answer in ${chunks.length} chunks over ~${seconds} s, ${rounds} rounds`)
  for (let round = 1; round <= rounds; round++) {
    raise(family("zentil", profile.env.HOME).main)
    const page = await appRound(server, watcher, round)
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
  // the bare window's driver can stay in its session's end: the window it started goes by its id
  await Promise.race([bareDriver.stop().catch(() => {}), sleep(15000)])
  bareDriver.proc?.kill("SIGKILL")
  if (barePid) try { process.kill(barePid, "SIGTERM") } catch {}
  fake.stop()
  await profile.cleanup()
  await bareProfile.cleanup()
}
