// Preview times in headless Chromium against a loopback agent serving the files: a 5 MB Word
// document until its text shows in the frame, a 20-sheet workbook until its first sheet shows,
// a 1 MB TypeScript file until its first lines are drawn in the code viewer, and for a 150,000-line
// log the longest pause of the page's thread from the click until its lines show.
// Usage: npm run build && npx vite-node bench/previews.ts [runs]
import fs from "node:fs"
import path from "node:path"
import { randomBytes } from "node:crypto"
import JSZip from "jszip"
import { chromium } from "playwright-core"
import { makeDocx, makeXlsx } from "../src/features/previews/fixtures"
import { RawReply, startFakeAgent } from "../test/fake-agent"
import { serve } from "../test/serve"
import { signedInScript } from "../test/signed-in"

const runs = Number(process.argv[2] ?? 3)
const DIST = path.resolve(import.meta.dirname, "../dist")
const standin = fs.readFileSync(path.resolve(import.meta.dirname, "../test/standin-ipc.js"), "utf8")
const DIR = "/home/ann/bench"
const SESSION = "ses_bench"
const b64url = (text: string) => Buffer.from(text).toString("base64url")

// 5 MB: 4,000 paragraphs of text and 5 MB of picture data the document carries.
const paragraphs = Array.from({ length: 4000 }, (_, i) => `Paragraph ${i}: the findings of the study are summarised in this sentence, with numbers ${i * 7}.`)
const docx = await JSZip.loadAsync(await makeDocx(paragraphs))
docx.file("word/media/image1.bin", randomBytes(5 * 1024 * 1024))
const word = await docx.generateAsync({ type: "uint8array", compression: "DEFLATE" })
const sheets: Record<string, (string | number)[][]> = {}
for (let s = 0; s < 20; s++) sheets[`Sheet${s + 1}`] = Array.from({ length: 200 }, (_, r) => Array.from({ length: 10 }, (_, c) => (r === 0 ? `Col ${c}` : r * c + s)))
const excel = await makeXlsx(sheets)
const lines: string[] = []
for (let i = 0; lines.join("\n").length < 1024 * 1024; i++) lines.push(`export function step${i}(value: number): string { return \`\${value * ${i}}\` } // step ${i}`)
const source = lines.join("\n") + "\n"
const log = Array.from({ length: 150_000 }, (_, i) => `entry ${i + 1} of the long log\n`).join("")

const files: Record<string, Uint8Array> = { "report.docx": word, "book.xlsx": excel }
const agent = await startFakeAgent()
agent.route("GET", /^\/session\/([^/]+)$/, (d, m) => ({ id: m[1], directory: d, title: "Bench", time: { created: 1, updated: 1 } }))
agent.handle("GET /file/raw", (_d, { url }) => new RawReply(files[url.searchParams.get("path") ?? ""] ?? new Uint8Array(), files[url.searchParams.get("path") ?? ""] ? 200 : 404))
agent.handle("GET /file/content", (_d, { url }) => ({ type: "text", content: url.searchParams.get("path") === "big.log" ? log : source }))
const server = await serve(DIST)
const browser = await chromium.launch({ executablePath: process.env.ZENTIL_CHROMIUM ?? "/usr/bin/chromium", headless: true, args: ["--no-sandbox", "--disable-gpu"] })

async function time(tab: string, done: string): Promise<number> {
  const context = await browser.newContext({ viewport: { width: 1600, height: 1000 } })
  const topOnly = (script: string) => `if (window === window.top) {\n${script}\n}`
  await context.addInitScript(topOnly(standin))
  await context.addInitScript(topOnly(signedInScript({ url: agent.url })))
  const layout = { fileTree: { opened: true, previewOpened: true, width: 344, tab: "all" }, sessionTabs: { [`${b64url(DIR)}/${SESSION}`]: { all: ["context", tab], active: "context" } } }
  await context.addInitScript(topOnly(`localStorage.setItem("__standin_store__:agentry.global.dat", ${JSON.stringify(JSON.stringify({ layout: JSON.stringify(layout) }))})`))
  const page = await context.newPage()
  agent.addSession(DIR, SESSION, "Bench")
  await page.goto(`${server.url.replace(/\/$/, "")}/${b64url(DIR)}/session/${SESSION}`)
  await page.waitForSelector(`[data-slot="file-tab"][data-tab="${tab}"]`, { timeout: 60_000 })
  // the longest gap between 20 ms ticks of the page's thread
  await page.evaluate(() => {
    const w = window as unknown as { __gap: number; __tick: number }
    w.__gap = 0
    w.__tick = performance.now()
    setInterval(() => {
      const now = performance.now()
      w.__gap = Math.max(w.__gap, now - w.__tick)
      w.__tick = now
    }, 20)
  })
  const start = Date.now()
  await page.click(`[data-slot="file-tab"][data-tab="${tab}"]`)
  if (done.startsWith("frame:")) {
    const frame = page.frameLocator('[data-component="file-preview"] iframe[data-component="blob-iframe"]')
    await frame.locator(done.slice(6)).first().waitFor({ timeout: 120_000 })
  } else {
    await page.waitForFunction(
      () => !!document.querySelector('[data-component="code"] diffs-container')?.shadowRoot?.querySelector("[data-line]:not([data-column-number])"),
      undefined,
      { timeout: 120_000, polling: 50 },
    )
  }
  const elapsed = done === "pause" ? await page.evaluate(() => (window as unknown as { __gap: number }).__gap) : Date.now() - start
  await context.close()
  return elapsed
}

const report = async (label: string, tab: string, done: string) => {
  const times: number[] = []
  for (let i = 0; i < runs; i++) times.push(await time(tab, done))
  times.sort((a, b) => a - b)
  console.log(`${label}: median ${Math.round(times[times.length >> 1])} ms, min ${Math.round(times[0])} ms, max ${Math.round(times[times.length - 1])} ms over ${runs} runs`)
}
await report(`Word preview, ${(word.byteLength / 1048576).toFixed(1)} MB docx`, "file://report.docx", "frame:text=Paragraph 3999")
await report(`Excel preview, 20 sheets x 200 rows (${(excel.byteLength / 1024).toFixed(0)} KB)`, "file://book.xlsx", "frame:td")
await report(`Source file, ${(source.length / 1048576).toFixed(2)} MB / ${lines.length} lines, first lines drawn`, "file://main.ts", "code")
await report("150,000-line log, longest pause of the page's thread while it opens", "file://big.log", "pause")
await browser.close()
await server.close()
await agent.close()
