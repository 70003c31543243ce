import fs from "node:fs"
import path from "node:path"
import { chromium, type Browser, type Page } from "playwright-core"
import solid from "vite-plugin-solid"
import { createServer, type ViteDevServer } from "vite"
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest"
// @ts-expect-error the stub is a plain script
import { startDiagramStub } from "../../tools/diagram-stub/server.mjs"

// AI Rewrite on document previews and the diagram editor round trip, with the components mounted
// alone (test/harness) and the stub diagram editor on another loopback port.

const WEB = path.resolve(import.meta.dirname, "..")
const CHROMIUM = process.env.ZENTIL_CHROMIUM ?? "/usr/bin/chromium"
const standin = fs.readFileSync(path.join(import.meta.dirname, "standin-ipc.js"), "utf8")

let vite: ViteDevServer
let base: string
let stub: { url: string; close: () => Promise<void> }
let browser: Browser
let page: Page
const errors: string[] = []

beforeAll(async () => {
  vite = await createServer({ root: WEB, configFile: false, plugins: [solid()], logLevel: "error", server: { host: "127.0.0.1", port: 0 }, optimizeDeps: { noDiscovery: true } })
  await vite.listen()
  const address = vite.httpServer!.address() as { port: number }
  base = `http://127.0.0.1:${address.port}/test/harness/index.html`
  stub = await startDiagramStub(0)
  browser = await chromium.launch({ executablePath: CHROMIUM, headless: true, args: ["--no-sandbox", "--disable-gpu"] })
})
afterAll(async () => {
  await browser?.close()
  await stub?.close()
  await vite?.close()
})
beforeEach(async () => {
  const context = await browser.newContext({ viewport: { width: 1000, height: 700 } })
  await context.addInitScript(standin)
  page = await context.newPage()
  page.setDefaultTimeout(30_000)
  // the dev server transforms the harness's modules on the first load: over 30 s on a busy machine
  page.setDefaultNavigationTimeout(120_000)
  errors.length = 0
  page.on("pageerror", (err) => errors.push(String(err)))
})
afterEach(async () => {
  await page.context().close()
  expect(errors).toEqual([])
})

const context = () => page.locator('[data-slot="context-item"]').allTextContents()
const button = '[data-component="ai-rewrite"]'

describe("AI Rewrite", () => {
  beforeEach(async () => {
    await page.goto(`${base}?view=rewrite`)
    await page.waitForSelector("#p1")
  })

  it("a selected passage gets the button under it; a click attaches it once, however often", async () => {
    for (let i = 0; i < 2; i++) {
      await page.click("#p1", { clickCount: 3 })
      await page.waitForSelector(button)
      const [box, text] = await Promise.all([page.locator(button).boundingBox(), page.locator("#p1").boundingBox()])
      expect(box!.y).toBeGreaterThan(text!.y)
      await page.click(button)
      await page.waitForSelector(button, { state: "detached" })
    }
    expect(await context()).toEqual(["docs/report.docx|The quarterly figures rose sharply."])
  })

  it("clicking without a selection hides the button; spreadsheets and plain text offer none", async () => {
    await page.click("#p2", { clickCount: 3 })
    await page.waitForSelector(button)
    await page.click("#p2")
    await page.waitForSelector(button, { state: "detached" })
    await page.click("#cell", { clickCount: 3 })
    await page.click("#plain", { clickCount: 3 })
    await page.waitForTimeout(300)
    expect(await page.$(button)).toBeNull()
  })

  it("a sandboxed preview frame reports its selection; an unmarked frame is not listened to", async () => {
    await page.waitForTimeout(300)
    expect(await page.$(button)).toBeNull()
    const frame = page.frameLocator("#frame")
    await frame.locator("#framed").click({ clickCount: 3 })
    await page.waitForSelector(button)
    const [box, framed] = await Promise.all([page.locator(button).boundingBox(), page.locator("#frame").boundingBox()])
    expect(box!.y).toBeGreaterThan(framed!.y)
    await page.click(button)
    expect(await context()).toEqual(["docs/framed.docx|Framed passage to rewrite."])
  })
})

describe("diagram editor", () => {
  const writes = () => page.evaluate(() => (window as unknown as { __writes: { path: string; text: string }[] }).__writes)
  const open = async (content: string) => {
    await page.goto(`${base}?view=drawio&editor=${encodeURIComponent(stub.url)}&content=${encodeURIComponent(content)}`)
    const editor = page.frameLocator('[data-slot="drawio-frame"]')
    await editor.locator('body[data-loaded="true"]').waitFor()
    return editor
  }

  it("an empty file opens the empty model; each save writes the file with the editor's XML", async () => {
    const editor = await open("")
    expect(await editor.locator("#xml").inputValue()).toBe('<mxGraphModel><root><mxCell id="0"/><mxCell id="1" parent="0"/></root></mxGraphModel>')
    expect(await editor.locator("body").getAttribute("data-autosave")).toBe("0")
    await editor.locator("#xml").fill("<mxfile>one</mxfile>")
    await editor.locator("#save").click()
    await editor.locator("#xml").fill("<mxfile>two</mxfile>")
    await editor.locator("#save").click()
    await expect.poll(writes).toEqual([
      { path: "/p/diagrams/flow.drawio", text: "<mxfile>one</mxfile>" },
      { path: "/p/diagrams/flow.drawio", text: "<mxfile>two</mxfile>" },
    ])
    expect(await page.textContent('[data-slot="drawio-status"]')).toBe("flow.drawio")
  })

  it("loads the file's XML and ignores save messages from anywhere but the editor", async () => {
    const editor = await open("<mxfile>stored</mxfile>")
    expect(await editor.locator("#xml").inputValue()).toBe("<mxfile>stored</mxfile>")
    await page.evaluate(() => window.postMessage(JSON.stringify({ event: "save", xml: "<evil/>" }), "*"))
    await page.waitForTimeout(300)
    expect(await writes()).toEqual([])
    // the edit toggle and the editor's exit
    await page.click('[data-action="drawio-edit"]')
    expect(await page.textContent('[data-slot="drawio-status"]')).toBe("编辑模式")
    await editor.locator("#exit").click()
    await expect.poll(() => page.textContent('[data-slot="drawio-status"]')).toBe("flow.drawio")
  })
})
