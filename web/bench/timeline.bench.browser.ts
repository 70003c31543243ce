// Timeline figures in Chromium against a loopback agent: opening a stored session of 2,000
// messages until its last turn is painted, and a 5,000-chunk answer streaming in (frame rate and
// the longest main-thread task). Prints figures; asserts nothing about speed.
import fs from "node:fs"
import path from "node:path"
import { chromium } from "playwright-core"
import { afterAll, beforeAll, it } from "vitest"
import { startFakeAgent } from "../test/fake-agent"
import { serve } from "../test/serve"
import { signedInScript } from "../test/signed-in"
import { busiest, longFrames, opening, traceOpen, type Profile } from "./profile"

const DIST = process.env.BENCH_DIST ?? path.resolve(import.meta.dirname, "../dist")
const DIR = "/home/ann/bench"
const b64url = (text: string) => Buffer.from(text).toString("base64").replace(/\+/g, "-").replace(/\//g, "_").replace(/=+$/, "")
const pad = (n: number) => String(n).padStart(6, "0")
const TURNS = 1000
const CHUNKS = 5000
const OPENS = 3

let server: Awaited<ReturnType<typeof serve>>
let agent: Awaited<ReturnType<typeof startFakeAgent>>
const limits: number[] = []

function stored(sessionID: string) {
  const items = []
  for (let i = 0; i < TURNS; i++) {
    const u = `msg_${pad(i * 2)}`
    const a = `msg_${pad(i * 2 + 1)}`
    items.push({ info: { id: u, sessionID, role: "user", time: { created: i } }, parts: [{ id: `prt_${pad(i * 2)}`, messageID: u, sessionID, type: "text", text: `Question ${i}` }] })
    items.push({
      info: { id: a, sessionID, role: "assistant", parentID: u, time: { created: i, completed: i + 1 } },
      parts: [
        { id: `prt_${pad(i * 2 + 1)}a`, messageID: a, sessionID, type: "tool", tool: "read", callID: `c${i}`, state: { status: "completed", input: { filePath: `${DIR}/f${i}.ts` }, output: "x", metadata: {} } },
        { id: `prt_${pad(i * 2 + 1)}b`, messageID: a, sessionID, type: "text", text: `Answer ${i} with **bold**, \`code\` and a list:\n\n- one\n- two` },
      ],
    })
  }
  return items
}

beforeAll(async () => {
  if (!fs.existsSync(path.join(DIST, "index.html"))) throw new Error("Build the page first (npm run build)")
  server = await serve(DIST)
  agent = await startFakeAgent({ password: "pw" })
  const big = new Map<string, ReturnType<typeof stored>>()
  for (let r = 0; r < OPENS; r++) {
    big.set(`ses_big${r}`, stored(`ses_big${r}`))
    agent.addSession(DIR, `ses_big${r}`, `big ${r}`)
  }
  agent.addSession(DIR, "ses_stream", "stream")
  // The latest `limit` messages, as the agent answers; every request is recorded.
  agent.handle("GET /session/:id/message", (_d, { url }) => {
    const all = big.get(url.pathname.split("/")[2]) ?? []
    const limit = Number(url.searchParams.get("limit") ?? 0)
    limits.push(limit)
    return limit > 0 ? all.slice(-limit) : all
  })
  agent.route("GET", /^\/session\/([^/]+)$/, (d, m) => ({ id: m[1], directory: d, title: m[1], time: { created: 1, updated: 1 } }))
})
afterAll(async () => {
  await server?.close()
  await agent?.close()
})

it("timeline figures", async () => {
  const browser = await chromium.launch({ executablePath: process.env.ZENTIL_CHROMIUM ?? "/usr/bin/chromium", headless: true, args: ["--no-sandbox", "--disable-gpu"] })
  const context = await browser.newContext({ viewport: { width: 1280, height: 900 } })
  await context.addInitScript(fs.readFileSync(path.resolve(import.meta.dirname, "../test/standin-ipc.js"), "utf8"))
  await context.addInitScript(signedInScript({ url: agent.url, password: "pw" }))
  const page = await context.newPage()
  const base = server.url.replace(/\/$/, "")
  await page.goto(`${base}/${b64url(DIR)}/session/ses_stream`)
  await page.waitForSelector('[data-component="session-page"]')

  // 1. Open stored sessions from inside the page: time to the last turn painted, and the longest
  // frame gap until every turn is rendered.
  for (let r = 0; r < OPENS; r++) {
    await page.goto(`${base}/${b64url(DIR)}/session/ses_stream`)
    await page.waitForSelector('[data-component="session-page"]')
    const openCdp = process.env.TIMELINE_PROFILE ? await context.newCDPSession(page) : undefined
    if (openCdp) {
      await openCdp.send("Profiler.enable")
      await openCdp.send("Profiler.setSamplingInterval", { interval: 200 })
      await openCdp.send("Profiler.start")
      await page.evaluate(traceOpen, "#message-msg_001998")
    }
    const open = await page.evaluate(
      (url) =>
        new Promise<number>((resolve) => {
          const w = window as unknown as { __frames: number[] }
          w.__frames = []
          const tick = (t: number) => {
            w.__frames.push(t)
            requestAnimationFrame(tick)
          }
          requestAnimationFrame(tick)
          const start = performance.now()
          ;(window as unknown as { __openStart: number }).__openStart = start
          history.pushState(null, "", url)
          dispatchEvent(new PopStateEvent("popstate"))
          const probe = () => {
            if (document.querySelector("#message-msg_001998 [data-slot=user-body]")) requestAnimationFrame(() => resolve(performance.now() - start))
            else requestAnimationFrame(probe)
          }
          probe()
        }),
      `/${b64url(DIR)}/session/ses_big${r}`,
    )
    if (openCdp) {
      await page.waitForFunction(() => document.querySelectorAll("[data-message-id]").length >= 200 && !document.querySelector("[data-slot=render-earlier]"), undefined, { timeout: 120_000 })
      const { profile } = (await openCdp.send("Profiler.stop")) as Profile
      console.log(await page.evaluate(() => (window as unknown as { __steps: string[] }).__steps.join("\n")))
      console.log(opening(profile, open))
      console.log(busiest(profile))
      console.log(await page.evaluate(longFrames))
    }
    // Filled in: the agent's first page of history (400 messages, 200 turns) rendered whole.
    await page.waitForFunction(() => document.querySelectorAll("[data-message-id]").length >= 200 && !document.querySelector("[data-slot=render-earlier]"), undefined, {
      timeout: 120_000,
    })
    const fill = await page.evaluate(() => {
      const f = (window as unknown as { __frames: number[] }).__frames
      let worst = 0
      let over100 = 0
      for (let i = 1; i < f.length; i++) {
        worst = Math.max(worst, f[i] - f[i - 1])
        if (f[i] - f[i - 1] > 100) over100++
      }
      return { worst, over100, seconds: (f[f.length - 1] - f[0]) / 1000, turns: document.querySelectorAll("[data-message-id]").length }
    })
    console.log(
      `open 2,000 stored messages (run ${r + 1}) → last turn painted: ${open.toFixed(0)} ms; all ${fill.turns} loaded turns in ${fill.seconds.toFixed(1)} s, ` +
        `longest frame gap ${fill.worst.toFixed(0)} ms, ${fill.over100} gaps > 100 ms (limits asked: ${limits.splice(0).join(", ")})`,
    )
  }

  // 2. Stream a 5,000-chunk answer into a fresh session and watch frames and long tasks.
  await page.goto(`${base}/${b64url(DIR)}/session/ses_stream`)
  await page.waitForSelector('[data-component="session-page"]')
  await page.evaluate(() => {
    const w = window as unknown as { __frames: number[]; __longest: number }
    w.__frames = []
    w.__longest = 0
    new PerformanceObserver((list) => {
      for (const entry of list.getEntries()) w.__longest = Math.max(w.__longest, entry.duration)
    }).observe({ type: "longtask", buffered: false })
    const tick = (t: number) => {
      w.__frames.push(t)
      requestAnimationFrame(tick)
    }
    requestAnimationFrame(tick)
  })
  const s = "ses_stream"
  agent.emit(DIR, "message.updated", { info: { id: "msg_s0", sessionID: s, role: "user", time: { created: Date.now() } } })
  agent.emit(DIR, "message.part.updated", { part: { id: "prt_s0", messageID: "msg_s0", sessionID: s, type: "text", text: "Stream please" } })
  agent.emit(DIR, "session.status", { sessionID: s, status: { type: "busy" } })
  agent.emit(DIR, "message.updated", { info: { id: "msg_s1", sessionID: s, role: "assistant", parentID: "msg_s0", time: { created: Date.now() } } })
  const cdp = process.env.TIMELINE_PROFILE ? await context.newCDPSession(page) : undefined
  if (cdp) {
    await cdp.send("Profiler.enable")
    await cdp.send("Profiler.start")
  }
  const started = Date.now()
  let text = ""
  // Chunks arrive every millisecond; the agent sends a text part at most every 50 ms with the
  // whole text so far (its streaming throttle), which is what the page receives.
  let sent = 0
  let events = 0
  for (let i = 0; i < CHUNKS; i++) {
    text += i % 80 === 79 ? "word\n\n" : i % 200 === 0 ? "`x` $y$ " : "word "
    if (Date.now() - sent >= 50) {
      sent = Date.now()
      events++
      agent.emit(DIR, "message.part.updated", { part: { id: "prt_s1", messageID: "msg_s1", sessionID: s, type: "text", text }, delta: "word " })
    }
    if (i % 10 === 9) await new Promise((r) => setTimeout(r, 10))
  }
  text += " STREAM-END"
  agent.emit(DIR, "message.part.updated", { part: { id: "prt_s1", messageID: "msg_s1", sessionID: s, type: "text", text } })
  await page.waitForFunction(() => [...document.querySelectorAll('[data-slot="turn-live"], [data-slot="turn-summary"]')].some((e) => e.textContent?.includes("STREAM-END")), undefined, { timeout: 120_000 })
  const seconds = (Date.now() - started) / 1000
  if (cdp) {
    const { profile } = (await cdp.send("Profiler.stop")) as { profile: { nodes: { id: number; callFrame: { functionName: string; url: string; lineNumber: number } }[]; samples: number[] } }
    const self = new Map<number, number>()
    for (const id of profile.samples) self.set(id, (self.get(id) ?? 0) + 1)
    const byName = new Map<string, number>()
    for (const node of profile.nodes) {
      const key = `${node.callFrame.functionName || "(anon)"} ${node.callFrame.url.split("/").pop()}:${node.callFrame.lineNumber}`
      byName.set(key, (byName.get(key) ?? 0) + (self.get(node.id) ?? 0))
    }
    console.log([...byName].sort((a, b) => b[1] - a[1]).slice(0, 25).map(([k, v]) => `${v}\t${k}`).join("\n"))
  }
  const figures = await page.evaluate(() => {
    const w = window as unknown as { __frames: number[]; __longest: number }
    const f = w.__frames
    const span = (f[f.length - 1] - f[0]) / 1000
    let worst = 0
    for (let i = 1; i < f.length; i++) worst = Math.max(worst, f[i] - f[i - 1])
    return { fps: (f.length - 1) / span, worstFrame: worst, longest: w.__longest }
  })
  console.log(`stream ${CHUNKS} chunks (${events} part updates) in ${seconds.toFixed(1)} s → ${figures.fps.toFixed(1)} frames/s, longest frame ${figures.worstFrame.toFixed(0)} ms, longest task ${figures.longest.toFixed(0)} ms`)
  await browser.close()
}, 300_000)
