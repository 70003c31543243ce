import fs from "node:fs"
import path from "node:path"
import { chromium, type Browser, type BrowserContext, type Page } from "playwright-core"
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest"
import { startStandin } from "../../tools/vendor-standin/server.mjs"
import { startFakeAgent } from "./fake-agent"
import { serve } from "./serve"
import { signedInScript } from "./signed-in"

const DIST = path.resolve(import.meta.dirname, "../dist")
const CHROMIUM = process.env.ZENTIL_CHROMIUM ?? "/usr/bin/chromium"
const FLAGS = [
  "--no-sandbox",
  "--disable-gpu",
  "--disable-quic",
  "--no-first-run",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
]
const standin = fs.readFileSync(path.join(import.meta.dirname, "standin-ipc.js"), "utf8")

let server: Awaited<ReturnType<typeof serve>>
let agent: Awaited<ReturnType<typeof startFakeAgent>>
let vendor: Awaited<ReturnType<typeof startStandin>>
let browser: Browser
let context: BrowserContext
let page: Page
const errors: string[] = []
const foreign: string[] = []

beforeAll(async () => {
  if (!fs.existsSync(path.join(DIST, "index.html"))) throw new Error("Build the page first (npm run build): dist/ is missing")
  server = await serve(DIST)
  agent = await startFakeAgent({ password: "run-secret" })
  vendor = await startStandin({ quiet: true })
  // one browser with its own fresh profile; each test gets a fresh context (empty storage)
  browser = await chromium.launch({ executablePath: CHROMIUM, headless: true, args: FLAGS })
})
afterAll(async () => {
  await browser?.close()
  await server?.close()
  await agent?.close()
  vendor?.server.closeAllConnections()
  vendor?.server.close()
})

beforeEach(async () => {
  context = await browser.newContext({ locale: "en-US" })
  await context.addInitScript(standin)
  await context.addInitScript(signedInScript({ url: agent.url, password: "run-secret" }))
  page = await context.newPage()
  errors.length = 0
  foreign.length = 0
  page.on("pageerror", (err) => errors.push(String(err)))
  // everything the page needs is bundled: nothing may be fetched from elsewhere than its agent
  // server and the vendor's services (here the loopback stand-in)
  page.on("request", (req) => {
    const url = req.url()
    if (!url.startsWith(server.url) && !url.startsWith(agent.url) && !url.startsWith(vendor.url) && !url.startsWith("data:") && !url.startsWith("blob:")) foreign.push(url)
  })
  await page.goto(`${server.url}?vendor=${encodeURIComponent(vendor.url)}`)
  await page.waitForSelector('[data-component="frame"]')
})
afterEach(async () => {
  await context?.close()
  expect(errors).toEqual([])
  expect(foreign).toEqual([])
})

const scheme = () => page.evaluate(() => document.documentElement.getAttribute("data-color-scheme"))
const openSettings = async () => {
  await page.keyboard.press("Control+Comma")
  await page.waitForSelector('[data-component="settings-general"]')
}

describe("page in a browser", () => {
  it("keeps the chosen colour scheme across a reload, dark from the first paint", async () => {
    await openSettings()
    await page.click('[data-component="mode-preview"][data-mode="dark"]')
    expect(await scheme()).toBe("dark")
    const background = await page.evaluate(() => getComputedStyle(document.body).backgroundColor)
    expect(background).toBe("rgb(25, 25, 25)")
    await page.reload({ waitUntil: "domcontentloaded" })
    expect(await scheme()).toBe("dark")
    await page.waitForSelector('[data-component="frame"]')
    expect(await scheme()).toBe("dark")
  })

  it("settings dialog: opens by keybind, switches persist through the store plugin, Escape closes", async () => {
    await openSettings()
    expect(await page.locator('[data-component="switch"]').count()).toBe(3)
    const errorsSwitch = page.locator('[data-group="notifications"] [data-component="settings-row"]').nth(2).locator("label, [data-slot=switch-control]").first()
    await errorsSwitch.click()
    await page.waitForFunction(() => {
      const stored = (window as any).__ZENTIL_STANDIN__.read("default.dat")["settings.v3"]
      return stored && JSON.parse(stored).notifications.errors === true
    })
    // keybinds are off while the dialog is open: pressing the shortcut again keeps one dialog
    await page.keyboard.press("Control+Comma")
    expect(await page.locator('[data-component="settings-general"]').count()).toBe(1)
    await page.keyboard.press("Escape")
    await page.waitForSelector('[data-component="settings-general"]', { state: "detached" })

    await page.reload()
    await page.waitForSelector('[data-component="frame"]')
    await openSettings()
    const checked = await page.locator('[data-group="notifications"] input[type=checkbox]').evaluateAll((els) =>
      els.map((el) => (el as HTMLInputElement).checked),
    )
    expect(checked).toEqual([true, true, true])
  })

  it("switching the language and the code font changes the page at once, shows a toast and survives a reload", async () => {
    await openSettings()
    const fontRow = page.locator('[data-group="appearance"] [data-component="settings-row"]').nth(2)
    await fontRow.locator("[data-slot=select-trigger]").click()
    await page.locator("[data-slot=select-item]", { hasText: "JetBrains Mono" }).click()
    const mono = () => page.evaluate(() => document.documentElement.style.getPropertyValue("--font-family-mono"))
    expect(await mono()).toMatch(/^"JetBrains Mono Nerd Font"/)

    const languageRow = page.locator('[data-group="appearance"] [data-component="settings-row"]').nth(1)
    await languageRow.locator("[data-slot=select-trigger]").click()
    await page.locator("[data-slot=select-item]", { hasText: "简体中文" }).click()
    await page.waitForSelector('[data-component="toast"]')
    expect(await page.locator('[data-component="toast"]').innerText()).toContain("简体中文")
    await page.waitForFunction(() => document.querySelector('[data-slot="settings-heading"]')?.textContent?.includes("通用"))
    expect(await page.evaluate(() => document.documentElement.lang)).toBe("zh-CN")

    await page.reload()
    await page.waitForSelector('[data-component="frame"]')
    await openSettings()
    expect(await page.locator('[data-slot="settings-heading"]').innerText()).toContain("通用")
    expect(await mono()).toMatch(/^"JetBrains Mono Nerd Font"/)
  })
})
