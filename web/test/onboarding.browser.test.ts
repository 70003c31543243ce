// The first run in Chromium: a new user's welcome, a demo copy that fails (the stand-in bridge
// refuses copy_demo_workspace) landing on the normal view, the tour's finish card kept across
// a restart of the browser on the same profile folder, and the vendor's website and guide opened
// at the configured vendor address.
import fs from "node:fs"
import os from "node:os"
import path from "node:path"
import { chromium, type BrowserContext } from "playwright-core"
import { afterAll, beforeAll, describe, expect, it } from "vitest"
import { startFakeAgent } from "./fake-agent"
import { serve } from "./serve"
import { signedInScript } from "./signed-in"

const DIST = path.resolve(import.meta.dirname, "../dist")
const CHROMIUM = process.env.ZENTIL_CHROMIUM ?? "/usr/bin/chromium"
const FLAGS = ["--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking", "--disable-component-update", "--disable-sync"]
const standin = fs.readFileSync(path.join(import.meta.dirname, "standin-ipc.js"), "utf8")

let server: Awaited<ReturnType<typeof serve>>
let agent: Awaited<ReturnType<typeof startFakeAgent>>
const profiles: string[] = []

beforeAll(async () => {
  if (!fs.existsSync(path.join(DIST, "index.html"))) throw new Error("Build the page first (npm run build): dist/ is missing")
  server = await serve(DIST)
  agent = await startFakeAgent()
})
afterAll(async () => {
  await server?.close()
  await agent?.close()
  // the browser may still be writing its profile for a moment
  for (const dir of profiles) fs.rmSync(dir, { recursive: true, force: true, maxRetries: 5, retryDelay: 200 })
})

async function launch(profile: string, newUser: boolean): Promise<BrowserContext> {
  const context = await chromium.launchPersistentContext(profile, { executablePath: CHROMIUM, headless: true, args: FLAGS, locale: "zh-CN" })
  await context.addInitScript(standin)
  await context.addInitScript(signedInScript({ url: agent.url }, { newUser }))
  return context
}

describe("first run", () => {
  it("a new user sees the welcome; a demo that cannot be copied lands on the normal view without the tour", async () => {
    const profile = fs.mkdtempSync(path.join(os.tmpdir(), "zentil-onboarding-"))
    profiles.push(profile)
    const context = await launch(profile, true)
    const page = context.pages()[0] ?? (await context.newPage())
    await page.goto(server.url)
    await page.locator('[data-component="onboarding"]').waitFor()
    await page.getByText("开始使用", { exact: true }).click()
    await page.getByText("第一次使用：体验 Demo").click()
    await page.locator('[data-component="home"]').waitFor()
    expect(await page.locator('[data-component="onboarding"]').count()).toBe(0)
    expect(await page.locator('[data-component="demo-guide"]').count()).toBe(0)
    await context.close()
  }, 60_000)

  it("the finished tour's card comes back after the browser restarts, until it is closed", async () => {
    const profile = fs.mkdtempSync(path.join(os.tmpdir(), "zentil-onboarding-"))
    profiles.push(profile)
    let context = await launch(profile, false)
    let page = context.pages()[0] ?? (await context.newPage())
    // the vendor's website is the configured vendor address, here a loopback stand-in's
    const vendor = "http://127.0.0.1:9/vendor-site"
    const opened = () => page.evaluate(() => (window as any).__ZENTIL_STANDIN__.opened as string[])
    await page.goto(`${server.url}?vendor=${encodeURIComponent(vendor)}`)
    await page.locator('[data-component="frame"]').waitFor()
    await page.locator('[data-action="help"]').click()
    await page.getByText("访问官网").click()
    await expect.poll(opened).toEqual([vendor])
    // the help menu's entry starts the tour at step 1
    await page.locator('[data-action="help"]').click()
    await page.getByText("新手引导").click()
    await page.getByText("功能引导 · 1/12").waitFor()
    for (let i = 0; i < 11; i++) await page.locator('[data-action="tour-next"]').click()
    await page.getByText("完成", { exact: true }).click()
    await page.getByText("你已掌握Zentil核心功能！").waitFor()
    await page.getByText("观看 1 分钟快速上手视频").click()
    await expect.poll(opened).toEqual([vendor, vendor + "/guide"])
    expect(JSON.parse((await page.evaluate(() => localStorage.getItem("zentil_demo_guide")))!).step).toBe(12)
    await context.close()

    context = await launch(profile, false)
    page = context.pages()[0] ?? (await context.newPage())
    await page.goto(server.url)
    // a card that does not come back names what the restarted browser kept and what it shows
    await page
      .getByText("你已掌握Zentil核心功能！")
      .waitFor()
      .catch(async (error) => {
        const kept = await page.evaluate(() => {
          const out: Record<string, unknown> = { zentil_demo_guide: localStorage.getItem("zentil_demo_guide") }
          for (const file of Object.keys(localStorage).filter((k) => k.startsWith("__standin_store__:")))
            for (const [key, value] of Object.entries(JSON.parse(localStorage.getItem(file) ?? "{}"))) if (/onboarding/.test(key)) out[`${file} ${key}`] = value
          return out
        })
        const shown = await page.evaluate(() => document.body.innerText.slice(0, 300))
        throw new Error(`${error.message}\nkept after the restart: ${JSON.stringify(kept)}\nthe page shows: ${shown}`)
      })
    await page.getByText("开始使用 →").click()
    expect(await page.locator('[data-component="demo-guide"]').count()).toBe(0)
    expect(await page.evaluate(() => localStorage.getItem("zentil_demo_guide"))).toBeNull()
    await context.close()
  }, 120_000)
})
