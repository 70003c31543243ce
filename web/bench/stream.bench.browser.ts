// A long answer streaming into the session page in Chromium against a loopback agent: the
// ~150 KB Markdown answer in ~3,200 chunks over ~15 s, sent as the agent sends it (a complete
// record at the start and end, deltas every 50 ms in between; STREAM_EVENTS=full sends the whole
// text every 50 ms instead, as older agents did). Prints the longest frame gap, the frames over
// 50 and 100 ms, and how long after the last event the end of the answer was on the page.
// Three runs in one go. Asserts nothing about speed.
import fs from "node:fs"
import path from "node:path"
import { chromium } from "playwright-core"
import { afterAll, beforeAll, it } from "vitest"
import { startFakeAgent } from "../test/fake-agent"
import { serve } from "../test/serve"
import { signedInScript } from "../test/signed-in"
import { busiest, type Profile } from "./profile"
import { chunksOf, longAnswer } from "./stream-answer"

const DIST = process.env.BENCH_DIST ?? path.resolve(import.meta.dirname, "../dist")
const DIR = "/home/ann/bench"
const RUNS = 3
const FULL = process.env.STREAM_EVENTS === "full"
const b64url = (text: string) => Buffer.from(text).toString("base64").replace(/\+/g, "-").replace(/\//g, "_").replace(/=+$/, "")

let server: Awaited<ReturnType<typeof serve>>
let agent: Awaited<ReturnType<typeof startFakeAgent>>

beforeAll(async () => {
  if (!fs.existsSync(path.join(DIST, "index.html"))) throw new Error("Build the page first (npm run build)")
  server = await serve(DIST)
  agent = await startFakeAgent({ password: "pw" })
  for (let r = 0; r < RUNS; r++) agent.addSession(DIR, `ses_stream${r}`, `stream ${r}`)
  agent.route("GET", /^\/session\/([^/]+)\/message$/, () => [])
  agent.route("GET", /^\/session\/([^/]+)$/, (d, m) => ({ id: m[1], directory: d, title: m[1], time: { created: 1, updated: 1 } }))
})
afterAll(async () => {
  await server?.close()
  await agent?.close()
})

it("streaming figures", async () => {
  const browser = await chromium.launch({ executablePath: process.env.ZENTIL_CHROMIUM ?? "/usr/bin/chromium", headless: true, args: ["--no-sandbox", "--disable-gpu"] })
  const context = await browser.newContext({ viewport: { width: 1280, height: 900 } })
  await context.addInitScript(fs.readFileSync(path.resolve(import.meta.dirname, "../test/standin-ipc.js"), "utf8"))
  await context.addInitScript(signedInScript({ url: agent.url, password: "pw" }))
  const page = await context.newPage()
  const base = server.url.replace(/\/$/, "")
  const answer = longAnswer() + "\n\nSTREAM-END"
  const chunks = chunksOf(answer)
  console.log(`answer ${(answer.length / 1024).toFixed(1)} KB in ${chunks.length} chunks, events: ${FULL ? "whole text" : "deltas"}`)
  for (let run = 0; run < RUNS; run++) {
    const s = `ses_stream${run}`
    await page.goto(`${base}/${b64url(DIR)}/session/${s}`)
    await page.waitForSelector('[data-component="session-page"]')
    await page.evaluate(() => {
      const w = window as unknown as { __frames: number[] }
      w.__frames = []
      const tick = (t: number) => {
        w.__frames.push(t)
        requestAnimationFrame(tick)
      }
      requestAnimationFrame(tick)
    })
    const cdp = process.env.STREAM_PROFILE && run === 0 ? await context.newCDPSession(page) : undefined
    if (cdp) {
      await cdp.send("Profiler.enable")
      await cdp.send("Profiler.start")
    }
    const m = `msg_${run}`
    agent.emit(DIR, "message.updated", { info: { id: `${m}u`, sessionID: s, role: "user", time: { created: Date.now() } } })
    agent.emit(DIR, "message.part.updated", { part: { id: `prt_${run}u`, messageID: `${m}u`, sessionID: s, type: "text", text: "Write it" } })
    agent.emit(DIR, "session.status", { sessionID: s, status: { type: "busy" } })
    agent.emit(DIR, "message.updated", { info: { id: `${m}v`, sessionID: s, role: "assistant", parentID: `${m}u`, time: { created: Date.now() } } })
    const part = { id: `prt_${run}v`, messageID: `${m}v`, sessionID: s, type: "text" }
    let text = ""
    let sentAt = 0
    let sentLength = 0
    let started = false
    const t0 = Date.now()
    for (let i = 0; i < chunks.length; i++) {
      text += chunks[i]
      if (Date.now() - sentAt >= 50 || !started) {
        sentAt = Date.now()
        if (FULL || !started) agent.emit(DIR, "message.part.updated", { part: { ...part, text } })
        else agent.emit(DIR, "message.part.updated", { part, delta: text.slice(sentLength), offset: sentLength })
        sentLength = text.length
        started = true
      }
      // ~15 s in all: a chunk every ~4.7 ms, in steps of 10 chunks
      if (i % 10 === 9) await new Promise((r) => setTimeout(r, Math.max(0, t0 + (i * 15_000) / chunks.length - Date.now())))
    }
    agent.emit(DIR, "message.part.updated", { part: { ...part, text, time: { start: t0, end: Date.now() } } })
    const lastEvent = Date.now()
    await page.waitForFunction(() => [...document.querySelectorAll('[data-slot="turn-live"], [data-slot="turn-summary"]')].some((e) => e.textContent?.includes("STREAM-END")), undefined, { timeout: 120_000, polling: 10 })
    const shownAfter = Date.now() - lastEvent
    if (cdp) {
      const { profile } = (await cdp.send("Profiler.stop")) as Profile
      console.log(busiest(profile))
    }
    const f = await page.evaluate(() => {
      const frames = (window as unknown as { __frames: number[] }).__frames
      let worst = 0
      let over50 = 0
      let over100 = 0
      for (let i = 1; i < frames.length; i++) {
        const gap = frames[i] - frames[i - 1]
        worst = Math.max(worst, gap)
        if (gap > 50) over50++
        if (gap > 100) over100++
      }
      return { worst, over50, over100 }
    })
    console.log(
      `stream run ${run + 1}: streamed ${((lastEvent - t0) / 1000).toFixed(1)} s, longest frame gap ${f.worst.toFixed(0)} ms, ` +
        `${f.over50} gaps > 50 ms, ${f.over100} > 100 ms, end shown ${shownAfter} ms after the last event`,
    )
  }
  await browser.close()
}, 600_000)
