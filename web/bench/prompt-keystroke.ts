// Keystroke-to-paint latency of the composer holding a 2,000-line prompt, in headless
// Chromium against the loopback agent. Each sample is the time from a key press to the
// next animation frame after the editor's text changed (the key event's time stamp to that frame).
// Usage: npm run build && npx vite-node bench/prompt-keystroke.ts [lines] [keys]
import fs from "node:fs"
import path from "node:path"
import { chromium } from "playwright-core"
import { startFakeAgent } from "../test/fake-agent"
import { serve } from "../test/serve"
import { signedInScript } from "../test/signed-in"

const lines = Number(process.argv[2] ?? 2000)
const keys = Number(process.argv[3] ?? 60)
const DIST = path.resolve(import.meta.dirname, "../dist")
const DIR = "/home/bench/proj"
const standin = fs.readFileSync(path.resolve(import.meta.dirname, "../test/standin-ipc.js"), "utf8")

const server = await serve(DIST)
const agent = await startFakeAgent({
  routes: {
    "GET /provider": () => ({ all: [{ id: "p", name: "P", models: { m: { id: "m", name: "M" } } }], connected: ["p"], default: { p: "m" } }),
    "GET /agent": () => [{ name: "build", mode: "primary" }],
    "GET /session/:id": () => ({ id: "ses_1", directory: DIR, title: "Bench", time: { created: 1 } }),
    "GET /session/:id/message": () => [],
  },
})
const browser = await chromium.launch({ executablePath: "/usr/bin/chromium", args: ["--no-sandbox", "--disable-gpu"] })
const context = await browser.newContext()
await context.addInitScript(standin)
await context.addInitScript(signedInScript({ url: agent.url }))
const page = await context.newPage()
await page.goto(server.url.replace(/\/$/, "") + "/" + Buffer.from(DIR).toString("base64url") + "/session/ses_1")
await page.waitForSelector('[data-component="prompt-input"]')

// Fill the prompt the way a paste does, then put the caret in the middle.
const text = Array.from({ length: lines }, (_, i) => `line ${i + 1}: the quick brown fox jumps over the lazy dog`).join("\n")
await page.click('[data-component="prompt-input"]')
await page.evaluate((t) => {
  const data = new DataTransfer()
  data.setData("text/plain", t)
  document.activeElement!.dispatchEvent(new ClipboardEvent("paste", { clipboardData: data, bubbles: true, cancelable: true }))
}, text)
const filled = Date.now()
await page.waitForFunction((n) => document.querySelectorAll('[data-component="prompt-input"] br').length >= n - 1, lines, { timeout: 120000 })
console.log(`paste of ${lines} lines shown in ${Date.now() - filled} ms`)
await page.evaluate(() => {
  const box = document.querySelector('[data-component="prompt-input"]')!
  const texts = [...box.childNodes].filter((n) => n.nodeType === Node.TEXT_NODE)
  const middle = texts[Math.floor(texts.length / 2)]
  window.getSelection()!.collapse(middle, 4)
})

const samples: number[] = []
for (let i = 0; i < keys; i++) {
  // The watcher is in place before the key is sent.
  await page.evaluate(() => {
    const box = document.querySelector('[data-component="prompt-input"]')!
    let start = 0
    document.addEventListener("keydown", (e) => (start = e.timeStamp), { once: true, capture: true })
    ;(window as unknown as { __paint: Promise<number> }).__paint = new Promise<number>((resolve) => {
      const observer = new MutationObserver(() => {
        observer.disconnect()
        requestAnimationFrame(() => resolve(performance.now() - start))
      })
      observer.observe(box, { subtree: true, characterData: true, childList: true })
    })
  })
  await page.keyboard.type("x")
  samples.push(await page.evaluate(() => (window as unknown as { __paint: Promise<number> }).__paint))
}
const sorted = [...samples].sort((a, b) => a - b)
const pick = (q: number) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))]
const length = await page.evaluate(() => document.querySelector('[data-component="prompt-input"]')!.textContent!.length)
console.log(`prompt: ${lines} lines, ${length} characters; ${keys} keystrokes in the middle`)
console.log(`keystroke to paint: median ${pick(0.5).toFixed(1)} ms, p95 ${pick(0.95).toFixed(1)} ms, max ${sorted[sorted.length - 1].toFixed(1)} ms`)
await browser.close()
await server.close()
await agent.close()
