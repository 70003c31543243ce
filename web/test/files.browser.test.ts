import fs from "node:fs"
import path from "node:path"
import { chromium, type Browser, type BrowserContext, type Page } from "playwright-core"
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest"
import { startFakeAgent } from "./fake-agent"
import { serve } from "./serve"
import { signedInScript } from "./signed-in"

// The file tree in the sidebar, the palette, and the review of a session's changes with line
// comments that become prompt chips, in Chromium against the loopback agent.

const DIST = path.resolve(import.meta.dirname, "../dist")
const CHROMIUM = process.env.ZENTIL_CHROMIUM ?? "/usr/bin/chromium"
const standin = fs.readFileSync(path.join(import.meta.dirname, "standin-ipc.js"), "utf8")
const DIR = "/home/ann/proj"
const SESSION_PATH = "/" + Buffer.from(DIR).toString("base64url") + "/session/ses_1"

type Body = Record<string, unknown>
const node = (p: string, type: "file" | "directory" = "file") => ({ name: p.split("/").pop(), path: p, absolute: `${DIR}/${p}`, type, ignored: false })
let disk: Record<string, ReturnType<typeof node>[]>
const diffs = [
  { file: "src/app.ts", before: "one\ntwo\nthree\n", after: "one\nTWO\nthree\nfour\n", additions: 2, deletions: 1 },
  { file: "notes.txt", before: "", after: "hello\nworld\n", additions: 2, deletions: 0 },
]

let server: Awaited<ReturnType<typeof serve>>
let agent: Awaited<ReturnType<typeof startFakeAgent>>
let browser: Browser
let context: BrowserContext
let page: Page
const errors: string[] = []
let sent: Body[] = []

beforeAll(async () => {
  if (!fs.existsSync(path.join(DIST, "index.html"))) throw new Error("Build the page first (npm run build): dist/ is missing")
  server = await serve(DIST)
  const session = { id: "ses_1", directory: DIR, title: "Changes", time: { created: 1, updated: 1 } }
  agent = await startFakeAgent({
    routes: {
      "GET /provider": () => ({ all: [{ id: "local", name: "Local", models: { small: { id: "small", name: "Small" } } }], connected: ["local"], default: { local: "small" } }),
      "GET /agent": () => [{ name: "build", mode: "primary" }],
      "GET /session": () => [session],
      "GET /session/:id": () => session,
      "GET /session/:id/diff": () => diffs,
      "GET /file": (_d, _b, url) => disk[url.searchParams.get("path") ?? ""] ?? [],
      "GET /find/file": (_d, _b, url) => ["src/app.ts", "README.md"].filter((f) => f.includes(url.searchParams.get("query") ?? "")),
      "POST /session/:id/message": (_d, body) => {
        sent.push(body as Body)
        return { info: {}, parts: [] }
      },
    },
  })
  browser = await chromium.launch({ executablePath: CHROMIUM, headless: true, args: ["--no-sandbox", "--disable-gpu"] })
})
afterAll(async () => {
  await browser?.close()
  await server?.close()
  await agent?.close()
})

beforeEach(async () => {
  disk = { "": [node("src", "directory"), node("README.md"), node("notes.txt")], src: [node("src/app.ts")] }
  sent = []
  context = await browser.newContext({ locale: "en-US", viewport: { width: 1600, height: 900 } })
  await context.grantPermissions(["clipboard-read", "clipboard-write"], { origin: server.url })
  await context.addInitScript(standin)
  await context.addInitScript(signedInScript({ url: agent.url }))
  page = await context.newPage()
  page.setDefaultTimeout(30_000)
  errors.length = 0
  page.on("pageerror", (err) => errors.push(String(err)))
  await page.goto(server.url.replace(/\/$/, "") + SESSION_PATH)
  await page.waitForSelector('[data-component="prompt-input"]')
  if (!(await page.$('[data-component="sidebar"]'))) await page.keyboard.press("Control+b")
  await page.waitForSelector('#sidebar-file-tree-slot [data-component="sidebar-files"]')
})
afterEach(async () => {
  await context?.close()
  expect(errors).toEqual([])
})

const rows = () => page.locator('#sidebar-file-tree-slot [data-slot="file-tree-row"]').evaluateAll((els) => els.map((e) => `${e.getAttribute("data-path")}${e.getAttribute("data-kind") ? ":" + e.getAttribute("data-kind") : ""}`))
const row = (p: string) => page.locator(`#sidebar-file-tree-slot [data-slot="file-tree-row"][data-path="${p}"]`)
const listed = () => agent.seen.filter((r) => r.path === "/file").length

describe("file tree", () => {
  it("lists folders when opened, marks changes and follows files added on disk", async () => {
    await expect.poll(rows).toEqual(["src:mix", "README.md", "notes.txt:add"])
    expect(await row("notes.txt").locator('[data-slot="file-tree-mark"]').textContent()).toBe("A")
    await row("src").click()
    await expect.poll(rows).toEqual(["src:mix", "src/app.ts:mix", "README.md", "notes.txt:add"])
    expect(await row("src/app.ts").locator('[data-slot="file-tree-mark"]').textContent()).toBe("M")
    // a file appears on disk and the watcher says so
    disk["src"] = [node("src/app.ts"), node("src/new.ts")]
    agent.emit(DIR, "file.watcher.updated", { file: `${DIR}/src/new.ts`, event: "add" })
    await expect.poll(rows).toContain("src/new.ts")
    // a deleted folder goes with everything below it at the next poll
    disk[""] = [node("README.md"), node("notes.txt")]
    await expect.poll(rows).toEqual(["README.md", "notes.txt:add"])
    expect(listed()).toBeGreaterThan(2)
  })

  it("the changes tab shows only changed files and their folders", async () => {
    await page.click('[data-slot="files-tabs"] [data-tab="changes"]')
    await expect.poll(rows).toEqual(["src:mix", "src/app.ts:mix", "notes.txt:add"])
  })

  it("copies the paths of a Meta-selection, one per line, and a single path otherwise", async () => {
    await expect.poll(rows).toContain("README.md")
    await row("README.md").click({ modifiers: ["Meta"] })
    await row("notes.txt").click({ modifiers: ["Meta"] })
    await row("notes.txt").click({ button: "right" })
    await page.click('[data-component="file-tree-menu"] [data-action="copy-relative"]')
    await expect.poll(() => page.evaluate(() => navigator.clipboard.readText())).toBe("README.md\nnotes.txt")
    await row("src").click({ button: "right" })
    await page.click('[data-component="file-tree-menu"] [data-action="copy-absolute"]')
    await expect.poll(() => page.evaluate(() => navigator.clipboard.readText())).toBe(`${DIR}/src`)
  })

  it("Ctrl+P finds a file and opens it as the route's tab", async () => {
    await page.keyboard.press("Control+p")
    await page.waitForSelector('[data-component="dialog-select-file"][data-mode="palette"]')
    await page.keyboard.type("app")
    await page.waitForSelector('[data-slot="list-item"][data-key="file:src/app.ts"]')
    await page.click('[data-slot="list-item"][data-key="file:src/app.ts"]')
    await page.waitForSelector('[data-component="dialog-select-file"]', { state: "detached" })
    await expect
      .poll(() => page.evaluate(() => Object.entries(localStorage).some(([k, v]) => k.startsWith("__standin_store__") && v.includes("file://src/app.ts"))))
      .toBe(true)
  })
})

describe("review", () => {
  // the side panel shows the review while the tree is on its "changes" tab
  beforeEach(() => page.click('[data-slot="files-tabs"] [data-tab="changes"]'))

  it("shows each change, and a comment on a line becomes a prompt chip sent with the note", async () => {
    const items = page.locator('[data-component="session-review"] [data-slot="review-item"]')
    await expect.poll(() => items.evaluateAll((els) => els.map((e) => `${e.getAttribute("data-file")}:${e.getAttribute("data-open")}`))).toEqual([
      "src/app.ts:true",
      "notes.txt:true",
    ])
    expect(await page.locator('[data-file="notes.txt"] [data-slot="review-change"]').textContent()).toBe("Added")
    // the changed line of the new text, inside the renderer's shadow root
    const line = page.locator('[data-file="src/app.ts"] [data-line="2"][data-line-type="change-addition"]').last()
    await line.waitFor()
    await line.click()
    const editor = page.locator('[data-component="line-comment-editor"]')
    await editor.waitFor()
    expect(await editor.locator('[data-slot="line-comment-label"]').textContent()).toBe("Commenting on line 2")
    // the editor takes the focus itself; keys typed before that would be lost
    await expect.poll(() => editor.locator("textarea").evaluate((el) => el === document.activeElement)).toBe(true)
    await page.keyboard.type("Why upper case?")
    await page.keyboard.press("Enter")
    await editor.waitFor({ state: "detached" })
    const chip = page.locator('[data-slot="context-chip"]')
    await chip.waitFor()
    expect(await chip.textContent()).toContain("app.ts:2Why upper case?")
    await page.waitForSelector('[data-file="src/app.ts"] [data-slot="line-comment"][data-placed="true"]')
    // the new comment is focused: its popover shows the text and the range
    const popover = page.locator('[data-slot="line-comment-popover"]')
    await popover.waitFor()
    expect(await popover.textContent()).toBe("Comment on line 2Why upper case?")
    // send: the note and the file part follow the typed text
    await page.click('[data-component="prompt-input"]')
    await page.keyboard.type("please check")
    await page.keyboard.press("Enter")
    await expect.poll(() => sent.length).toBe(1)
    const parts = sent[0].parts as Body[]
    expect(parts.slice(1)).toEqual([
      expect.objectContaining({ type: "text", synthetic: true, text: "The user made the following comment regarding line 2 of src/app.ts: Why upper case?" }),
      expect.objectContaining({ type: "file", url: `file://${DIR}/src/app.ts?start=2&end=2` }),
    ])
  })

  it("collapse all closes every file and is remembered", async () => {
    await page.waitForSelector('[data-file="notes.txt"][data-open="true"]')
    await page.click('[data-action="review-toggle-all"]')
    await page.waitForSelector('[data-file="notes.txt"][data-open="false"]')
    expect(await page.textContent('[data-action="review-toggle-all"]')).toBe("Expand all")
    await page.reload()
    await page.waitForSelector('[data-file="src/app.ts"][data-open="false"]')
  })
})
