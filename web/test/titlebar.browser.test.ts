import fs from "node:fs"
import path from "node:path"
import { chromium, type Browser, type BrowserContext, type Page } from "playwright-core"
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest"
import { startFakeAgent } from "./fake-agent"
import { serve } from "./serve"
import { signedInScript } from "./signed-in"

// The title bar, zoom keys and start-up links in Chromium, against the built page with the
// stand-in bridge plus the window, web view, system and deep-link commands.

const DIST = path.resolve(import.meta.dirname, "../dist")
const CHROMIUM = process.env.ZENTIL_CHROMIUM ?? "/usr/bin/chromium"
const FLAGS = ["--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking", "--disable-component-update", "--disable-sync"]
const standin = fs.readFileSync(path.join(import.meta.dirname, "standin-ipc.js"), "utf8")
const START_LINK = "zentil://open-project?directory=%2Fhome%2Fann%2F%E9%A1%B9%E7%9B%AE"

const windowCommands = `(() => {
  const base = window.__ZENTIL_IPC__
  const calls = []
  const listeners = {}
  const state = { maximized: false }
  const own = {
    "plugin:os|os_type": () => "linux",
    "plugin:webview|set_webview_zoom": () => null,
    "plugin:window|start_dragging": () => null,
    "plugin:window|minimize": () => null,
    "plugin:window|close": () => null,
    "plugin:window|is_maximized": () => state.maximized,
    "plugin:window|toggle_maximize": () => { state.maximized = !state.maximized; return null },
    "plugin:deep-link|get_current": () => [${JSON.stringify(START_LINK)}],
  }
  window.__ZENTIL_IPC__ = {
    invoke(command, args = {}) {
      if (!own[command]) return base.invoke(command, args)
      calls.push({ command, args })
      return Promise.resolve(own[command](args))
    },
    listen(event, handler) {
      ;(listeners[event] ??= []).push(handler)
      return Promise.resolve(() => {})
    },
  }
  window.__WINDOW_STANDIN__ = {
    calls,
    emit: (event, payload) => (listeners[event] ?? []).forEach((h) => h({ event, id: 1, payload })),
  }
})()`

let server: Awaited<ReturnType<typeof serve>>
let agent: Awaited<ReturnType<typeof startFakeAgent>>
let browser: Browser
let context: BrowserContext
let page: Page
const errors: string[] = []

beforeAll(async () => {
  if (!fs.existsSync(path.join(DIST, "index.html"))) throw new Error("Build the page first (npm run build): dist/ is missing")
  server = await serve(DIST)
  agent = await startFakeAgent()
  browser = await chromium.launch({ executablePath: CHROMIUM, headless: true, args: FLAGS })
})
afterAll(async () => {
  await browser?.close()
  await server?.close()
  await agent?.close()
})

beforeEach(async () => {
  context = await browser.newContext({ locale: "en-US", viewport: { width: 1000, height: 700 } })
  await context.addInitScript(standin)
  await context.addInitScript(windowCommands)
  await context.addInitScript(signedInScript({ url: agent.url }))
  // the start-up link's folder was confirmed before: it opens without the safety notice
  await context.addInitScript(() => localStorage.setItem("zentil_safety_confirmed_dirs", JSON.stringify(["/home/ann/项目"])))
  page = await context.newPage()
  errors.length = 0
  page.on("pageerror", (err) => errors.push(String(err)))
  await page.goto(server.url)
  await page.waitForSelector('[data-component="window-controls"] [data-action="close"]')
})
afterEach(async () => {
  await context?.close()
  expect(errors).toEqual([])
})

const calls = (command: string) =>
  page.evaluate(
    (name) => (window as any).__WINDOW_STANDIN__.calls.filter((c: { command: string }) => c.command === name).map((c: { args: unknown }) => c.args),
    command,
  )

describe("title bar in a browser", () => {
  it("zooms by Control with -, =, + and 0, and the keys still reach the page", async () => {
    await page.evaluate(() => window.addEventListener("keydown", (e) => ((window as any).__lastKey = `${e.key}:${e.defaultPrevented}`)))
    await page.keyboard.press("Control+Equal")
    await page.keyboard.press("Control+Shift+Equal")
    await page.keyboard.press("Control+Minus")
    await page.keyboard.press("Control+Digit0")
    await page.keyboard.press("Minus")
    expect((await calls("plugin:webview|set_webview_zoom")).map((a) => (a as { value: number }).value)).toEqual([1.2, 1.4, 1.2, 1])
    expect(await page.evaluate(() => (window as any).__lastKey)).toBe("-:false")
  })

  it("is 40 px high with the window controls at the right edge, which act on the window", async () => {
    const bar = (await page.locator('[data-component="titlebar"]').boundingBox())!
    expect(bar.height).toBe(40)
    const close = (await page.locator('[data-action="close"]').boundingBox())!
    expect(Math.round(close.x + close.width)).toBe(Math.round(bar.x + bar.width))

    await page.click('[data-action="toggle-maximize"]')
    await page.waitForSelector('[data-component="window-controls"][data-maximized]')
    await page.click('[data-action="minimize"]')
    await page.click('[data-action="close"]')
    expect((await calls("plugin:window|minimize")).length).toBe(1)
    expect((await calls("plugin:window|toggle_maximize")).length).toBe(1)
    expect((await calls("plugin:window|close")).length).toBe(1)
  })

  it("drags the window from empty space, never from a button", async () => {
    const centre = (await page.locator("#agentry-titlebar-center").boundingBox())!
    await page.mouse.move(centre.x + centre.width / 2, centre.y + centre.height / 2)
    await page.mouse.down()
    await page.mouse.up()
    expect((await calls("plugin:window|start_dragging")).length).toBe(1)

    await page.click('[data-action="minimize"]')
    await page.click('[data-action="settings"]')
    expect((await calls("plugin:window|start_dragging")).length).toBe(1)
  })

  it("opens the start-up link's project once the frame is there, and later links as they come, announcing each; a new folder after the notice", async () => {
    const projectPath = (dir: string) => "/" + Buffer.from(dir).toString("base64url") + "/session"
    await page.waitForFunction((path) => location.pathname === path, projectPath("/home/ann/项目"))
    expect(await page.evaluate(() => (window as any).__AGENTRY__.deepLinks)).toEqual([])
    const later = "zentil://open-project?directory=%2Ftmp%2Fb"
    const announced = await page.evaluate((url) => {
      let seen: string[] = []
      window.addEventListener("agentry:deep-link", (e) => (seen = (e as CustomEvent<{ urls: string[] }>).detail.urls))
      ;(window as any).__WINDOW_STANDIN__.emit("deep-link://new-url", [url])
      return seen
    }, later)
    expect(announced).toEqual([later])
    await page.click('[data-component="safety-notice"] [data-action="safety-confirm"]')
    await page.waitForFunction((path) => location.pathname === path, projectPath("/tmp/b"))
    expect(await page.evaluate(() => (window as any).__AGENTRY__.deepLinks)).toEqual([])
  })
})
